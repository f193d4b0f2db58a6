// Ids of the secondary dialogs: the options notebook and its pages, the phone book and its entry
// editor, the transfer status dialogs and the plug-in dialog, with their numbered controls.
#pragma once

// Bound controls are numbered by kind and slot: radio group g, value v is 20200 + 10 g + v;
// check box i is 20400 + i; entry i is 20300 + i; list i is 20700 + i.
constexpr int kRadioBase = 20200;
constexpr int kCheckBase = 20400;
constexpr int kEntryBase = 20300;
constexpr int kListBase = 20700;
constexpr int radio_id(int group, int value) {
    return kRadioBase + 10 * group + value;
}

// ---- Options notebook ----------------------------------------------------------------------

constexpr int kDlgOptions = 20000;  // "Options Setting": notebook, OK, Cancel, Help
constexpr int kCtlNotebook = 20801;
constexpr int kBtnHelp = 3;  // a Help button: the window system shows the help panel itself
// Labels and group frames of the pages take ids from here on; the program never addresses them.
constexpr int kNbLabelFirst = 20500;
// The Browse buttons of the Pathnames page, one beside each path field (20600-20607).
constexpr int kBtnBrowseFirst = 20600;

constexpr int kPageSerial = 20001;
constexpr int kPageTerminal = 20002;
constexpr int kPageModem = 20003;
constexpr int kPageTransfer = 20004;
constexpr int kPageEmulation = 20005;
constexpr int kPagePath = 20006;
constexpr int kPageSafety = 20007;
constexpr int kPageMacroKeys = 20008;
constexpr int kPageWindow = 20009;
constexpr int kPageCapture = 20010;
constexpr int kPagePhoneUnits = 20011;

// Radio groups of the notebook (the value is the field's value, baud an index 0-8).
constexpr int kGroupBaud = 1;       // 20210-20218: 300 ... 115200
constexpr int kGroupDataBits = 2;   // 20227, 20228
constexpr int kGroupEmulation = 3;  // 20231 ANSI, 20232 VT100, 20233 TTY, 20234 XTERM
constexpr int kGroupParity = 4;     // 20240-20244: none, odd, even, mark, space
constexpr int kGroupProtocol = 5;   // 20251-20253: XModem, YModem, ZModem
constexpr int kGroupStopBits = 6;   // 20261, 20262
constexpr int kGroupTimerMode = 7;  // 20270-20273
constexpr int kGroupUnitZone = 8;   // 20280-20287: even ids day, odd ids night

// Check boxes of the notebook, by setting.
constexpr int kChkAutobaud = 20400;
constexpr int kChkDestructiveBs = 20401;
constexpr int kChkLogAppend = 20402;
constexpr int kChkLogTimes = 20403;  // kept in the profile, not in the options file
constexpr int kChkLogOpen = 20405;
constexpr int kChkChopReceive = 20406;
constexpr int kChkShowCtrl = 20407;
constexpr int kChkShowHexdump = 20408;
constexpr int kChkHostEcho = 20409;
constexpr int kChkCrToCrlf = 20410;
constexpr int kChkLocalEcho = 20411;
constexpr int kChkMacrosLocked = 20412;
constexpr int kChkRtsCts = 20413;
constexpr int kChkStripHighBit = 20414;
constexpr int kChkAsciiCrlf = 20415;
constexpr int kChkSwapDelBs = 20416;
constexpr int kChkBlock1024 = 20417;
constexpr int kChkXmodemCrc = 20418;
constexpr int kChkXonXoff = 20419;
constexpr int kChkAlwaysDiscard = 20420;
constexpr int kChkSaveOnExit = 20421;
constexpr int kChkAskClearCapture = 20423;
constexpr int kChkAskExit = 20424;
constexpr int kChkSmartQuoting = 20425;
constexpr int kChkValidCd = 20426;
constexpr int kChkAutoTransfer = 20427;
constexpr int kChkLogHeadings = 20428;
constexpr int kChkNoLogEscapes = 20429;
constexpr int kChkInitOnLoad = 20430;
constexpr int kChkInitialHelp = 20431;
constexpr int kChkShowToolbar = 20432;
constexpr int kChkShowStatusline = 20433;
constexpr int kChkDtrHangup = 20434;
constexpr int kChkStartTaps = 20435;
constexpr int kChkQuickSend = 20436;
constexpr int kChkTopOnCarrier = 20437;
constexpr int kChkDsrHandshake = 20438;
constexpr int kChkTimeCritical = 20439;

// Entry fields of the notebook, by setting.
constexpr int kEntCaptureKb = 20300;
constexpr int kEntBreakMs = 20302;
constexpr int kEntAttention = 20303;
constexpr int kEntDialPrefix = 20304;
constexpr int kEntDialSuffix = 20305;
constexpr int kEntHangupCmd = 20306;
constexpr int kEntModemInit = 20307;
constexpr int kEntUnitWarnPct = 20309;
constexpr int kEntAsciiDelay = 20310;
constexpr int kEntLogName = 20312;
constexpr int kEntPassword = 20313;
constexpr int kEntQuoteWidth = 20314;
constexpr int kEntDownloadDir = 20315;
constexpr int kEntUploadDir = 20316;
constexpr int kEntOptionsDir = 20317;
constexpr int kEntScriptDir = 20318;
constexpr int kEntLogDir = 20319;
constexpr int kEntEditor = 20320;
constexpr int kEntCallLog = 20321;
constexpr int kEntShell = 20322;
constexpr int kEntOtherSpeed = 20323;     // page Serial: any bit rate beside the nine buttons
constexpr int kEntMacroFirst = 20340;     // 20340-20359: Ctrl-1 ... Ctrl-0, Alt-1 ... Alt-0
constexpr int kEntUnitSecsFirst = 20360;  // 20360-20367: rate k at 20360 + k
constexpr int kEntUnitCost = 20370;

constexpr int kLstFont = 20701;  // combination box of page Window (list slot 1)

// ---- Phone book ----------------------------------------------------------------------------

constexpr int kDlgPhonebook = 20030;
constexpr int kLstPhonebook = 20701;  // multiple selection, sorted
constexpr int kBtnPhoneDial = 20100;
constexpr int kBtnPhoneDelete = 20101;
constexpr int kBtnPhoneEdit = 20102;
constexpr int kBtnPhoneNew = 20103;
constexpr int kBtnPhoneClone = 20104;
constexpr int kBtnBookDefault = 20105;
constexpr int kBtnBook1 = 20106;
constexpr int kBtnBook2 = 20107;
constexpr int kBtnBook3 = 20108;

constexpr int kDlgPhoneEntry = 20031;  // "Edit Phonebook Entry"
constexpr int kGroupPhoneType = 0;     // 20200 Dial, 20201 XDial, 20202 Scriptfile
constexpr int kGroupPhoneBook = 1;     // 20210-20213
constexpr int kGroupPhoneZone = 2;     // 20220-20223: a-d
constexpr int kEntPhoneName = 20301;
constexpr int kEntPhoneSerial = 20302;
constexpr int kEntPhoneOptionFile = 20303;
constexpr int kEntPhoneValue = 20304;
constexpr int kEntPhoneAutologin = 20305;
constexpr int kEntPhoneLogfile = 20306;
constexpr int kChkPhoneQuick = 20400;

// ---- Transfer dialogs ----------------------------------------------------------------------

constexpr int kDlgFiletransfer = 20032;  // OK 1 (hidden while running), Cancel 2, Help
constexpr int kFtFilename = 20680;
constexpr int kFtFilesize = 20681;
constexpr int kFtTime = 20682;
constexpr int kFtBlockspeed = 20683;
constexpr int kFtRowFirst = 20690;  // 20690-20699: the "Progress/Errors" rows, top to bottom
constexpr int kFtRowLast = 20699;
constexpr int kFtProgress = 20675;  // progress bar; its text is the percentage in decimal

constexpr int kDlgAsciiSend = 20033;  // "Transfer Ascii File": Cancel 2, Help
constexpr int kAsFilename = 20681;
constexpr int kAsFilesize = 20682;
constexpr int kAsBytesSent = 20683;

// ---- Plug-ins ------------------------------------------------------------------------------

constexpr int kDlgPlugs = 20042;  // "Plug In DLLs": Cancel 2
constexpr int kLstPlugs = 20711;
constexpr int kBtnPlugSetup = 20111;
constexpr int kBtnPlugUpload = 20112;
constexpr int kBtnPlugDownload = 20113;
