// The string table and the names of its ids: every message and label of the program.
#pragma once

// The ids of the table, by what their text says; code loads a string by its name only.
constexpr int kStrDecimalSeparator = 9120;
constexpr int kStrCurrency = 9125;
constexpr int kStrSaveOptions = 9140;
constexpr int kStrLoadOptions = 9145;
constexpr int kStrNameCapture = 9150;
constexpr int kStrSaveCapture = 9155;
constexpr int kStrLoadCapture = 9160;
constexpr int kStrSelectScript = 9165;
constexpr int kStrSelectUploadFmt = 9170;  // "%s": the protocol
constexpr int kStrSelectUpload = 9175;
constexpr int kStrSelectDownloadFmt = 9180;
constexpr int kStrEnterNumber = 9185;
constexpr int kStrAreYouSure = 9190;
constexpr int kStrYes = 9195;
constexpr int kStrNo = 9200;
constexpr int kStrCaptureCleared = 9210;
constexpr int kStrCantSavePrefs = 9215;
constexpr int kStrCaptureOpen = 9220;
constexpr int kStrCaptureClosed = 9225;
constexpr int kStrCantStartTask = 9270;
constexpr int kStrDialing = 9280;
constexpr int kStrEditorTitle = 9285;
constexpr int kStrShellTitle = 9290;
constexpr int kStrHangupPhone = 9295;
constexpr int kStrKeysLocked = 9335;
constexpr int kStrKeysUnlocked = 9340;
constexpr int kStrEnterPassword = 9345;
constexpr int kStrCancelScript = 9360;
constexpr int kStrScriptStopped = 9390;
constexpr int kStrWrongPassword = 9405;
constexpr int kStrError = 9410;
constexpr int kStrInformation = 9415;
constexpr int kStrCantAssocHelp = 9465;
constexpr int kStrNoHelp = 9470;
constexpr int kStrTimeFormat = 9480;
constexpr int kStrOk = 9485;
constexpr int kStrSerputsTooLong = 9515;
constexpr int kStrCantOpenDevice = 9545;  // "%s": the device name
constexpr int kStrNeedDevice = 9550;
constexpr int kStrAskTimer = 9555;
constexpr int kStrNoCts = 9600;
constexpr int kStrCarrierQuit = 9601;
// Titles of the notebook's Browse dialogs, one per path field.
constexpr int kStrSelectDownloadDir = 9620;
constexpr int kStrSelectUploadDir = 9621;
constexpr int kStrSelectLogDir = 9622;
constexpr int kStrSelectScriptDir = 9623;
constexpr int kStrSelectOptionsDir = 9624;
constexpr int kStrSelectCallLog = 9625;
constexpr int kStrSelectShell = 9626;
constexpr int kStrSelectEditor = 9627;
// Said on a notebook page the password keeps closed.
constexpr int kStrPageGuarded = 9630;

// The text of string id, or nullptr when the table has none.
const char* string_table_lookup(int id);
