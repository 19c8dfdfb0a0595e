// The numbers of the user-interface facility, with their Windows values (the Win32 backend
// passes them on unchanged; the other backends give them the same meaning). Named kWmPaint
// rather than WM_PAINT because windows.h makes the Windows names macros.
#pragma once

#include <cstdint>

namespace vls::platform {

// Window messages.
inline constexpr std::uint32_t kWmNull = 0x0000;
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmMove = 0x0003;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmActivate = 0x0006;
inline constexpr std::uint32_t kWmSetFocus = 0x0007;
inline constexpr std::uint32_t kWmKillFocus = 0x0008;
inline constexpr std::uint32_t kWmEnable = 0x000A;
inline constexpr std::uint32_t kWmSetText = 0x000C;
inline constexpr std::uint32_t kWmGetText = 0x000D;
inline constexpr std::uint32_t kWmGetTextLength = 0x000E;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmClose = 0x0010;
// Ends a message loop instead of reaching a window procedure: GetMessage answers 0 when it takes
// this message, so a loop must test for that before dispatching.
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmEraseBkgnd = 0x0014;
inline constexpr std::uint32_t kWmShowWindow = 0x0018;
inline constexpr std::uint32_t kWmActivateApp = 0x001C;
inline constexpr std::uint32_t kWmSetCursor = 0x0020;
inline constexpr std::uint32_t kWmMouseActivate = 0x0021;
inline constexpr std::uint32_t kWmDrawItem = 0x002B;
inline constexpr std::uint32_t kWmSetFont = 0x0030;
inline constexpr std::uint32_t kWmGetFont = 0x0031;
inline constexpr std::uint32_t kWmWindowPosChanging = 0x0046;
inline constexpr std::uint32_t kWmWindowPosChanged = 0x0047;
// Its LParam points to a record that is valid while the call lasts, so it has to be sent and not
// posted.
inline constexpr std::uint32_t kWmCopyData = 0x004A;
inline constexpr std::uint32_t kWmContextMenu = 0x007B;
// Comes before WM_CREATE, and an answer of 0 here makes CreateWindowEx fail. A procedure that
// takes over this message must therefore return non-zero to let creation go on.
inline constexpr std::uint32_t kWmNcCreate = 0x0081;
inline constexpr std::uint32_t kWmNcDestroy = 0x0082;
inline constexpr std::uint32_t kWmNcHitTest = 0x0084;
inline constexpr std::uint32_t kWmNcLButtonDown = 0x00A1;
inline constexpr std::uint32_t kWmNcLButtonUp = 0x00A2;
inline constexpr std::uint32_t kWmNcLButtonDblClk = 0x00A3;
inline constexpr std::uint32_t kWmGetDlgCode = 0x0087;
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmChar = 0x0102;
inline constexpr std::uint32_t kWmSysKeyDown = 0x0104;
inline constexpr std::uint32_t kWmSysKeyUp = 0x0105;
inline constexpr std::uint32_t kWmSysChar = 0x0106;
// WParam packs the control or menu id in its low word and the notice code in its high word. An
// edit control with id 7 reporting kEnChange gives 0x03000007, which LoWord and HiWord take apart.
inline constexpr std::uint32_t kWmCommand = 0x0111;
// The low four bits of WParam are used by the system, so mask them off before comparing with a
// command: 0xF063 & 0xFFF0 gives 0xF060, which is kScClose.
inline constexpr std::uint32_t kWmSysCommand = 0x0112;
inline constexpr std::uint32_t kWmTimer = 0x0113;
// WParam carries a kUis* action in the low word and kUisf* bits in the high word.
// MakeWParam(kUisClear, kUisfHideFocus) is 0x00010002, which makes focus rectangles visible.
inline constexpr std::uint32_t kWmChangeUiState = 0x0127;
inline constexpr std::uint32_t kWmUpdateUiState = 0x0128;
inline constexpr std::uint32_t kWmQueryUiState = 0x0129;
inline constexpr std::uint32_t kWmCtlColorEdit = 0x0133;
// Read-only and disabled edit controls ask for their colours with this message, not with
// kWmCtlColorEdit, so a parent that colours its edits has to answer both.
inline constexpr std::uint32_t kWmCtlColorStatic = 0x0138;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
// Unlike the button and move messages, this one carries its position in screen coordinates, so
// ScreenToClient is needed before comparing it with client rectangles.
inline constexpr std::uint32_t kWmMouseWheel = 0x020A;
inline constexpr std::uint32_t kWmCaptureChanged = 0x0215;
// Arrives after a TrackMouseEvent request with kTmeLeave. One request yields one message, so
// tracking must be asked for again when the mouse comes back.
inline constexpr std::uint32_t kWmMouseLeave = 0x02A3;
inline constexpr std::uint32_t kWmCut = 0x0300;
inline constexpr std::uint32_t kWmCopy = 0x0301;
inline constexpr std::uint32_t kWmPaste = 0x0302;
inline constexpr std::uint32_t kWmUser = 0x0400;
// Private messages of a program start here and run to 0xBFFF. The range from kWmUser to 0x7FFF
// belongs to the window's class, so the same number can mean different things to different
// classes.
inline constexpr std::uint32_t kWmApp = 0x8000;

// Edit control messages and notices.
inline constexpr std::uint32_t kEmSetSel = 0x00B1;
inline constexpr std::uint32_t kEmLimitText = 0x00C5;  // also EM_SETLIMITTEXT
// WParam says which margins to set (kEcLeftMargin, kEcRightMargin) and LParam packs the widths,
// left in the low word: MakeLParam(4, 6) is 0x00060004.
inline constexpr std::uint32_t kEmSetMargins = 0x00D3;
// This lies above kWmUser, in the range left to the window's class, so a private message sent to
// an edit control must not reuse the number.
inline constexpr std::uint32_t kEmSetCueBanner = 0x1501;
// Notice codes are 16-bit because they travel in the high word of WM_COMMAND's WParam.
inline constexpr std::uint16_t kEnSetFocus = 0x0100;
inline constexpr std::uint16_t kEnKillFocus = 0x0200;
inline constexpr std::uint16_t kEnChange = 0x0300;
// Sent before the control redraws changed text, whereas kEnChange follows the redraw.
inline constexpr std::uint16_t kEnUpdate = 0x0400;
inline constexpr std::uint16_t kEnMaxText = 0x0501;
inline constexpr std::uint32_t kEcLeftMargin = 0x1;
inline constexpr std::uint32_t kEcRightMargin = 0x2;

// Button notices and owner drawing.
inline constexpr std::uint16_t kBnClicked = 0;
inline constexpr std::uint32_t kOdtButton = 4;
inline constexpr std::uint32_t kOdaDrawEntire = 0x1;
inline constexpr std::uint32_t kOdaSelect = 0x2;
inline constexpr std::uint32_t kOdaFocus = 0x4;
inline constexpr std::uint32_t kOdsSelected = 0x1;
inline constexpr std::uint32_t kOdsDisabled = 0x4;
inline constexpr std::uint32_t kOdsFocus = 0x10;
// Qualifies kOdsFocus: a state of 0x210 means the button has the focus but should draw no focus
// rectangle.
inline constexpr std::uint32_t kOdsNoFocusRect = 0x200;

// Dialog codes (WM_GETDLGCODE answers).
inline constexpr std::uint32_t kDlgcWantArrows = 0x1;
inline constexpr std::uint32_t kDlgcWantTab = 0x2;
inline constexpr std::uint32_t kDlgcWantAllKeys = 0x4;
inline constexpr std::uint32_t kDlgcHasSetSel = 0x8;
inline constexpr std::uint32_t kDlgcDefPushButton = 0x10;
inline constexpr std::uint32_t kDlgcUndefPushButton = 0x20;
inline constexpr std::uint32_t kDlgcWantChars = 0x80;
inline constexpr std::uint32_t kDlgcButton = 0x2000;
inline constexpr std::uint16_t kIdOk = 1;
inline constexpr std::uint16_t kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Window styles.
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsDisabled = 0x08000000;
inline constexpr std::uint32_t kWsClipChildren = 0x02000000;
// Two bits, one of which is kWsBorder, so a non-zero test is not enough: a style with just the
// border also passes it. Compare (style & kWsCaption) with kWsCaption.
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsBorder = 0x00800000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsGroup = 0x00020000;  // the same bit, on a child
inline constexpr std::uint32_t kWsTabStop = 0x00010000;
// The kWsEx* values belong in the separate ExStyle field. Their bits overlap the ordinary styles:
// kWsExNoActivate equals kWsDisabled, and kWsExControlParent equals kWsTabStop.
inline constexpr std::uint32_t kWsExTopmost = 0x8;
inline constexpr std::uint32_t kWsExToolWindow = 0x80;
inline constexpr std::uint32_t kWsExControlParent = 0x10000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;
// A button type, not a single flag: it fills the low four bits of the style, so test (style & 0xF)
// == 0xB. The kEs* styles reuse these low bits, and the window's class decides which meaning
// applies.
inline constexpr std::uint32_t kBsOwnerDraw = 0xB;
inline constexpr std::uint32_t kEsCenter = 0x1;  // a single line's text centred while it fits
inline constexpr std::uint32_t kEsMultiline = 0x4;
inline constexpr std::uint32_t kEsUppercase = 0x8;
inline constexpr std::uint32_t kEsAutoVScroll = 0x40;
inline constexpr std::uint32_t kEsAutoHScroll = 0x80;
inline constexpr std::uint32_t kEsReadOnly = 0x800;
// Matters together with kEsMultiline: Enter then inserts a line break instead of acting on the
// dialog's default button.
inline constexpr std::uint32_t kEsWantReturn = 0x1000;
// CW_USEDEFAULT.
inline constexpr std::int32_t kCwUseDefault = static_cast<std::int32_t>(0x80000000);

// ShowWindow.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;
inline constexpr int kSwRestore = 9;

// SetWindowPos.
inline constexpr std::uint32_t kSwpNoSize = 0x1;
// The kSwpNo* flags switch parts of the call off, so its x and y are ignored here. With flags of 0
// the call moves, resizes, reorders and activates the window.
inline constexpr std::uint32_t kSwpNoMove = 0x2;
inline constexpr std::uint32_t kSwpNoZOrder = 0x4;
inline constexpr std::uint32_t kSwpNoActivate = 0x10;
inline constexpr std::uint32_t kSwpShowWindow = 0x40;
inline constexpr std::uint32_t kSwpHideWindow = 0x80;
// A special value for the insert_after argument, not a real window, so it has to be cast to Hwnd
// for SetWindowPos.
inline constexpr std::intptr_t kHwndTopmost = -1;  // HWND_TOPMOST
inline constexpr std::intptr_t kHwndNoTopmost = -2;

// Activation, hit tests, system commands, mouse tracking, key states.
inline constexpr std::uint16_t kWaInactive = 0;
// Found in the low word of WM_ACTIVATE's WParam. The high word tells whether the window is
// minimized, so compare LoWord(w), not the whole parameter.
inline constexpr std::uint16_t kWaActive = 1;
inline constexpr std::uint16_t kWaClickActive = 2;
inline constexpr std::uint16_t kHtClient = 1;
// Answering this to WM_NCHITTEST makes that point act as a title bar: the window can be dragged by
// it, and clicks there come as the kWmNc* button messages.
inline constexpr std::uint16_t kHtCaption = 2;
inline constexpr std::uint32_t kScClose = 0xF060;
inline constexpr std::uint32_t kTmeLeave = 0x2;
inline constexpr std::uint32_t kMkLButton = 0x1;
inline constexpr std::uint32_t kMkRButton = 0x2;
inline constexpr std::uint32_t kMkShift = 0x4;
inline constexpr std::uint32_t kMkControl = 0x8;
// One notch of the wheel. Finer wheels report less per message, so add up the turns: three
// messages of 40 make one notch.
inline constexpr int kWheelDelta = 120;
inline constexpr std::uint32_t kUisSet = 1;
inline constexpr std::uint32_t kUisClear = 2;
inline constexpr std::uint32_t kUisfHideFocus = 0x1;

// Virtual keys.
inline constexpr std::uint32_t kVkBack = 0x08;
inline constexpr std::uint32_t kVkTab = 0x09;
inline constexpr std::uint32_t kVkReturn = 0x0D;
inline constexpr std::uint32_t kVkShift = 0x10;
inline constexpr std::uint32_t kVkControl = 0x11;
inline constexpr std::uint32_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint32_t kVkEscape = 0x1B;
inline constexpr std::uint32_t kVkSpace = 0x20;
inline constexpr std::uint32_t kVkEnd = 0x23;
inline constexpr std::uint32_t kVkHome = 0x24;
inline constexpr std::uint32_t kVkLeft = 0x25;
inline constexpr std::uint32_t kVkUp = 0x26;
inline constexpr std::uint32_t kVkRight = 0x27;
inline constexpr std::uint32_t kVkDown = 0x28;
inline constexpr std::uint32_t kVkInsert = 0x2D;
inline constexpr std::uint32_t kVkDelete = 0x2E;
inline constexpr std::uint32_t kVkF4 = 0x73;

// Standard resources: LoadIcon / LoadCursor with no module.
inline constexpr std::uint16_t kIdiApplication = 32512;
// The same number as kIdiApplication without a clash, because icons and cursors are loaded by
// different calls.
inline constexpr std::uint16_t kIdcArrow = 32512;
inline constexpr std::uint16_t kIdcIBeam = 32513;
inline constexpr std::uint16_t kIdcHand = 32649;

// GetSystemMetrics and GetDeviceCaps.
inline constexpr int kSmCxScreen = 0;
inline constexpr int kSmCyScreen = 1;
inline constexpr int kSmCxIcon = 11;
inline constexpr int kSmCyIcon = 12;
inline constexpr int kSmCxSmIcon = 49;
inline constexpr int kSmCySmIcon = 50;
// Asks for the pixels per logical inch, where 96 is 100% scaling. A result of 144 means 150%, so a
// 10-pixel length designed at 96 becomes 15.
inline constexpr int kLogPixelsX = 88;
inline constexpr int kLogPixelsY = 90;

// DPI awareness contexts (the values of the DPI_AWARENESS_CONTEXT handles).
inline constexpr std::intptr_t kDpiAwarenessContextSystemAware = -2;
inline constexpr std::intptr_t kDpiAwarenessContextPerMonitorAwareV2 = -4;

// DWM window attributes and values.
inline constexpr std::uint32_t kDwmwaUseImmersiveDarkMode = 20;
inline constexpr std::uint32_t kDwmwaWindowCornerPreference = 33;
// Colour attributes take a COLORREF, 0x00BBGGRR, so pure red is 0x000000FF.
inline constexpr std::uint32_t kDwmwaBorderColor = 34;
inline constexpr std::uint32_t kDwmwaCaptionColor = 35;
inline constexpr std::uint32_t kDwmwaTextColor = 36;
inline constexpr std::uint32_t kDwmwcpRound = 2;

// Menus.
inline constexpr std::uint32_t kMfString = 0x0;
inline constexpr std::uint32_t kMfSeparator = 0x800;
inline constexpr std::uint32_t kTpmLeftAlign = 0x0;
inline constexpr std::uint32_t kTpmRightButton = 0x2;
inline constexpr std::uint32_t kTpmBottomAlign = 0x20;
// The chosen id is the return value and 0 stands for a dismissed menu, so items need non-zero ids
// to be told apart from that.
inline constexpr std::uint32_t kTpmReturnCmd = 0x100;

// Message boxes.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbIconError = 0x10;
// The icons are values of one field, not separate bits: 0x30 contains the bit of kMbIconError.
// Compare (flags & 0xF0) with the icon wanted.
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbSetForeground = 0x10000;

// GDI.
inline constexpr int kTransparent = 1;  // SetBkMode
// GetStockObject.
inline constexpr int kWhiteBrush = 0;
// Selected to draw an outline without filling it; kNullPen does the reverse, a fill without an
// outline. Stock objects need not be deleted.
inline constexpr int kNullBrush = 5;
inline constexpr int kBlackPen = 7;
inline constexpr int kNullPen = 8;
inline constexpr std::uint32_t kDiNormal = 3;  // DrawIconEx
inline constexpr int kOpaque = 2;
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
inline constexpr std::uint32_t kDibRgbColors = 0;
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kGradientFillRectH = 0;
inline constexpr std::uint32_t kGradientFillRectV = 1;
inline constexpr std::uint32_t kDefaultCharset = 1;
inline constexpr std::uint32_t kOutDefaultPrecis = 0;
inline constexpr std::uint32_t kClipDefaultPrecis = 0;
inline constexpr std::uint32_t kClearTypeQuality = 5;
// Real colours leave the top byte zero, so this failure value cannot be mistaken for one.
inline constexpr std::uint32_t kClrInvalid = 0xFFFFFFFF;

// DrawText flags.
inline constexpr std::uint32_t kDtLeft = 0x0;
inline constexpr std::uint32_t kDtCenter = 0x1;
inline constexpr std::uint32_t kDtRight = 0x2;
// Takes effect together with kDtSingleLine; wrapped text is not centred vertically by it.
inline constexpr std::uint32_t kDtVCenter = 0x4;
inline constexpr std::uint32_t kDtWordBreak = 0x10;
inline constexpr std::uint32_t kDtSingleLine = 0x20;
// Measures instead of drawing: the rectangle is resized to fit the text and nothing is painted, so
// a second call without this flag does the drawing.
inline constexpr std::uint32_t kDtCalcRect = 0x400;
// Without this flag an ampersand is taken as a mnemonic prefix: "A&B" shows as AB with the B
// underlined. Text from outside the program usually needs it.
inline constexpr std::uint32_t kDtNoPrefix = 0x800;
inline constexpr std::uint32_t kDtEndEllipsis = 0x8000;

// Windows error codes the facility reports.
inline constexpr std::uint32_t kErrorProcNotFound = 127;  // an optional function is missing
inline constexpr std::uint32_t kErrorMessageSyncOnly = 1159;
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kErrorInvalidMenuHandle = 1401;
// The error for creating a window whose class name is not registered, so registration has to come
// before creation.
inline constexpr std::uint32_t kErrorCannotFindWndClass = 1407;
inline constexpr std::uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr std::uint32_t kErrorNotSameThread = 1421;  // ERROR_WINDOW_OF_OTHER_THREAD
// No display to open windows on (ERROR_DEVICE_NOT_AVAILABLE): CreateWindowEx's failure where
// the process has no graphical session, as a service has none.
inline constexpr std::uint32_t kErrorDeviceNotAvailable = 4319;

}  // namespace vls::platform
