// Ids of the main window: resources, menu and command ids, the main-window dialogs (status line,
// info line, requests) and help panels. Notebook and other dialogs are in dialog2.h, string ids
// in strings.h beside the string table.
#pragma once

// ---- Resources of the main window ---------------------------------------------------------

constexpr int kResMain = 1000;        // frame, menu, accelerator table, program icon
constexpr int kResBrowseIcon = 1010;  // icon of the browse window
constexpr int kResHelpTable = 1100;

// ---- Submenus of menu 1000 (not commands: do_command ignores them) ------------------------

constexpr int kMenuFile = 8001;
constexpr int kMenuLogfile = 8002;
constexpr int kMenuCapture = 8003;
constexpr int kMenuCliptext = 8004;
constexpr int kMenuTransfer = 8005;
constexpr int kMenuModem = 8006;  // the phone book's quick-access items are appended here
constexpr int kMenuScript = 8007;
constexpr int kMenuTimer = 8008;
constexpr int kMenuOptions = 8009;
constexpr int kMenuJumpTo = 8099;
constexpr int kMenuHelp = 8119;

// ---- Command ids ---------------------------------------------------------------------------

constexpr int kCmdShowChunk = 8010;  // poll: show the received chunk
constexpr int kCmdSendByte = 8011;   // a typed byte
constexpr int kCmdTick = 8012;
constexpr int kCmdExit = 8013;
constexpr int kCmdLogOpen = 8014;
constexpr int kCmdLogClose = 8015;
constexpr int kCmdLogToggle = 8016;  // status-line log field, Alt+L
constexpr int kCmdLogName = 8017;
constexpr int kCmdCaptureClear = 8018;
constexpr int kCmdCaptureClearNow = 8019;  // without asking
constexpr int kCmdLogDefaultName = 8020;
constexpr int kCmdOpenDevice = 8024;  // File -> Open Device...: the device chooser
constexpr int kCmdCaptureLoad = 8021;
constexpr int kCmdCapturePrint = 8022;
constexpr int kCmdCaptureEdit = 8023;
constexpr int kCmdSaveOptions = 8026;
constexpr int kCmdLoadOptions = 8027;
constexpr int kCmdResetOptions = 8028;
constexpr int kCmdSerialReport = 8031;
constexpr int kCmdNotImplemented1 = 8032;
constexpr int kCmdNotImplemented2 = 8033;
constexpr int kCmdResetTimer = 8036;
constexpr int kCmdStopTimer = 8038;
constexpr int kCmdGoTimer = 8039;
constexpr int kCmdStartScript = 8044;
constexpr int kCmdScriptFound = 8045;    // wait string found
constexpr int kCmdScriptTimeout = 8046;  // wait timed out
constexpr int kCmdStopScript = 8047;
constexpr int kCmdScriptStep = 8048;
constexpr int kCmdSendBreak = 8049;
constexpr int kCmdEditFile = 8050;
constexpr int kCmdAsciiSend = 8051;
constexpr int kCmdDownload = 8074;
constexpr int kCmdAutoDownload = 8075;  // ZModem start received
constexpr int kCmdUpload = 8077;
constexpr int kCmdAutoUpload = 8078;  // ZModem receiver ready received
constexpr int kCmdSetTimer = 8085;
constexpr int kCmdLockMacros = 8087;
constexpr int kCmdUnlockMacros = 8088;
constexpr int kCmdCallNext = 8089;
constexpr int kCmdBrowse = 8092;
constexpr int kCmdShell = 8093;
constexpr int kCmdPlugs = 8094;
constexpr int kCmdJumpSerial = 8101;
constexpr int kCmdJumpTerminal = 8102;
constexpr int kCmdJumpModem = 8103;
constexpr int kCmdJumpTransfer = 8104;
constexpr int kCmdJumpEmulation = 8105;
constexpr int kCmdJumpPath = 8106;
constexpr int kCmdJumpSafety = 8107;
constexpr int kCmdJumpMacroKeys = 8108;
constexpr int kCmdJumpTimerunits = 8109;
constexpr int kCmdJumpWindow = 8110;
constexpr int kCmdJumpCapture = 8111;
constexpr int kCmdSettings = 8112;
constexpr int kCmdHelpContents = 8120;
constexpr int kCmdHelpGeneral = 8121;
constexpr int kCmdHelpUsing = 8122;
constexpr int kCmdHelpKeys = 8123;
constexpr int kCmdClipMark = 8130;
constexpr int kCmdClipSend = 8131;
constexpr int kCmdClipSendNoCr = 8132;
constexpr int kCmdClipSendQuoted = 8133;
constexpr int kCmdClipEdit = 8134;
constexpr int kCmdClipPrint = 8135;
constexpr int kCmdPhonebook = 8140;
constexpr int kCmdDial = 8141;
constexpr int kCmdXDial = 8142;
constexpr int kCmdRedial = 8148;
constexpr int kCmdHangup = 8149;
constexpr int kCmdQuickSeparator = 8200;  // separator before the quick-access items
constexpr int kCmdQuickFirst = 8201;      // "Call <name>" items 8201, 8202, ...

// ---- Main-window dialogs and their controls -----------------------------------------------

constexpr int kDlgStatusLine = 20034;  // buttons 8101, 8104, 8105, 8109 and check box 8016
constexpr int kDlgInfoLine = 20035;
constexpr int kDlgRequestButtons = 20036;
constexpr int kDlgRequestHidden = 20039;
constexpr int kDlgRequestPlain = 20040;
// "Open Device": the devices found and the network forms, a name field, Open, Refresh, Cancel.
constexpr int kDlgChooser = 20045;
constexpr int kCtlChooserList = 20461;
constexpr int kCtlChooserName = 20463;
constexpr int kCtlChooserNote = 20464;  // what the row chosen is, or why a name cannot be had
constexpr int kCtlChooserRefresh = 20465;
constexpr int kChooserNameLimit = 259;  // a device name's room without its NUL

constexpr int kCtlOk = 1;
constexpr int kCtlCancel = 2;
constexpr int kCtlText = 20680;  // the message of the info line and the requests
constexpr int kCtlButton1 = 20190;
constexpr int kCtlButton2 = 20191;
constexpr int kCtlButton3 = 20192;
constexpr int kCtlRequestEntry = 20331;
constexpr int kRequestEntryLimit = 32;  // the entry keeps the window system's default limit

// ---- Help panels ---------------------------------------------------------------------------

constexpr int kHelpGeneral = 10700;  // extended help of the main window, initial help
constexpr int kHelpKeys = 10600;
constexpr int kHelpScripts = 10710;  // the script language
constexpr int kHelpUsing = 10800;    // how the help window works
// The notebook pages and the transfer dialogs have the panel of their dialog id.
