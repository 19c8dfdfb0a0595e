// The facility's handles and records as Windows' own: the records mirror the Windows x64 layout
// field for field (checked here against windows.h), so the backend hands them to Windows as they
// are, and a window procedure reads a message's record through the mirror type.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// A handle of the facility as the Windows handle type `Native` (HWND, HDC, ...), and back.
template <typename Native, typename Handle>
Native ToNative(Handle handle) {
  // Facility handles are integers; going through uintptr_t gives them pointer width before the
  // cast, and handle 0 becomes a null native handle.
  return reinterpret_cast<Native>(static_cast<std::uintptr_t>(handle));
}
// The target type comes first in both directions, so a caller names only that one and the source
// is deduced from the argument.
template <typename Handle, typename Native>
Handle FromNative(Native native) {
  return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(native));
}

// A record as the Windows struct it mirrors.
template <typename Native, typename Record>
Native* AsNative(Record& record) {
  // Compares size and alignment only, so the caller must still name the right pair: WinRect and
  // TRIVERTEX, both 16 bytes aligned to 4, would pass. The result points at the record itself,
  // with no copy, so whatever Windows writes lands there, and the pointer is good only as long as
  // the record lives.
  static_assert(sizeof(Native) == sizeof(Record) && alignof(Native) == alignof(Record));
  return reinterpret_cast<Native*>(&record);
}
// Chosen for const records, so that the native pointer stays const and suits calls that only read.
template <typename Native, typename Record>
const Native* AsNative(const Record& record) {
  static_assert(sizeof(Native) == sizeof(Record) && alignof(Native) == alignof(Record));
  return reinterpret_cast<const Native*>(&record);
}

// A field of a mirror at the same place and of the same size as the Windows field.
#define VLS_SAME_FIELD(Record, field, Native, native_field)                  \
  static_assert(offsetof(Record, field) == offsetof(Native, native_field) && \
                sizeof(Record::field) == sizeof(Native::native_field))

// The size check complements the field checks, which would not notice an extra field at the end of
// a mirror or one too few. On x64 the fields sit at 0, 8, 16, 24 and 32, the point at 36 and the
// private field at 44, for 48 bytes in all.
static_assert(sizeof(Msg) == sizeof(MSG));
VLS_SAME_FIELD(Msg, Hwnd, MSG, hwnd);
VLS_SAME_FIELD(Msg, Message, MSG, message);
VLS_SAME_FIELD(Msg, WParam, MSG, wParam);
VLS_SAME_FIELD(Msg, LParam, MSG, lParam);
VLS_SAME_FIELD(Msg, Time, MSG, time);
// The mirror flattens the nested POINT into two fields, so each is compared with a member of `pt`.
VLS_SAME_FIELD(Msg, PtX, MSG, pt.x);
VLS_SAME_FIELD(Msg, PtY, MSG, pt.y);
// MSG ends with the point; the mirror's last field lies in its tail padding.
static_assert(offsetof(Msg, Private) == offsetof(MSG, pt) + sizeof(POINT));

// PaintStruct and DrawItemStruct embed a rectangle that is compared there only as a whole; the
// order of its sides is proved here.
static_assert(sizeof(WinRect) == sizeof(RECT));
VLS_SAME_FIELD(WinRect, Left, RECT, left);
VLS_SAME_FIELD(WinRect, Top, RECT, top);
VLS_SAME_FIELD(WinRect, Right, RECT, right);
VLS_SAME_FIELD(WinRect, Bottom, RECT, bottom);

static_assert(sizeof(WinPoint) == sizeof(POINT));
VLS_SAME_FIELD(WinPoint, X, POINT, x);
VLS_SAME_FIELD(WinPoint, Y, POINT, y);

// BeginPaint fills this record and EndPaint takes it back, so the reserved bytes need their full
// room even though they belong to Windows.
static_assert(sizeof(PaintStruct) == sizeof(PAINTSTRUCT));
VLS_SAME_FIELD(PaintStruct, Hdc, PAINTSTRUCT, hdc);
VLS_SAME_FIELD(PaintStruct, Erase, PAINTSTRUCT, fErase);
VLS_SAME_FIELD(PaintStruct, Paint, PAINTSTRUCT, rcPaint);
VLS_SAME_FIELD(PaintStruct, Restore, PAINTSTRUCT, fRestore);
VLS_SAME_FIELD(PaintStruct, IncUpdate, PAINTSTRUCT, fIncUpdate);
VLS_SAME_FIELD(PaintStruct, Reserved, PAINTSTRUCT, rgbReserved);

static_assert(sizeof(DrawItemStruct) == sizeof(DRAWITEMSTRUCT));
VLS_SAME_FIELD(DrawItemStruct, CtlType, DRAWITEMSTRUCT, CtlType);
VLS_SAME_FIELD(DrawItemStruct, CtlID, DRAWITEMSTRUCT, CtlID);
VLS_SAME_FIELD(DrawItemStruct, ItemID, DRAWITEMSTRUCT, itemID);
VLS_SAME_FIELD(DrawItemStruct, ItemAction, DRAWITEMSTRUCT, itemAction);
VLS_SAME_FIELD(DrawItemStruct, ItemState, DRAWITEMSTRUCT, itemState);
// Five 4-byte fields end at 20, and the 8-byte handle starts at 24 after 4 bytes of padding.
VLS_SAME_FIELD(DrawItemStruct, HwndItem, DRAWITEMSTRUCT, hwndItem);
VLS_SAME_FIELD(DrawItemStruct, Hdc, DRAWITEMSTRUCT, hDC);
VLS_SAME_FIELD(DrawItemStruct, RcItem, DRAWITEMSTRUCT, rcItem);
VLS_SAME_FIELD(DrawItemStruct, ItemData, DRAWITEMSTRUCT, itemData);

static_assert(sizeof(CreateStruct) == sizeof(CREATESTRUCTW));
VLS_SAME_FIELD(CreateStruct, CreateParams, CREATESTRUCTW, lpCreateParams);
VLS_SAME_FIELD(CreateStruct, Instance, CREATESTRUCTW, hInstance);
VLS_SAME_FIELD(CreateStruct, Menu, CREATESTRUCTW, hMenu);
VLS_SAME_FIELD(CreateStruct, Parent, CREATESTRUCTW, hwndParent);
// Windows stores height before width and y before x here. All four have the same size, so only the
// offset comparison catches a swap.
VLS_SAME_FIELD(CreateStruct, Cy, CREATESTRUCTW, cy);
VLS_SAME_FIELD(CreateStruct, Cx, CREATESTRUCTW, cx);
VLS_SAME_FIELD(CreateStruct, Y, CREATESTRUCTW, y);
VLS_SAME_FIELD(CreateStruct, X, CREATESTRUCTW, x);
VLS_SAME_FIELD(CreateStruct, Style, CREATESTRUCTW, style);
VLS_SAME_FIELD(CreateStruct, Name, CREATESTRUCTW, lpszName);
// May hold a class atom instead of a string pointer, so it must not be read as text unchecked.
VLS_SAME_FIELD(CreateStruct, Class, CREATESTRUCTW, lpszClass);
VLS_SAME_FIELD(CreateStruct, ExStyle, CREATESTRUCTW, dwExStyle);

static_assert(sizeof(WindowPos) == sizeof(WINDOWPOS));
VLS_SAME_FIELD(WindowPos, Hwnd, WINDOWPOS, hwnd);
VLS_SAME_FIELD(WindowPos, InsertAfter, WINDOWPOS, hwndInsertAfter);
// Here x comes before y and width before height, the reverse of CREATESTRUCTW.
VLS_SAME_FIELD(WindowPos, X, WINDOWPOS, x);
VLS_SAME_FIELD(WindowPos, Y, WINDOWPOS, y);
VLS_SAME_FIELD(WindowPos, Cx, WINDOWPOS, cx);
VLS_SAME_FIELD(WindowPos, Cy, WINDOWPOS, cy);
VLS_SAME_FIELD(WindowPos, Flags, WINDOWPOS, flags);

// Inside this namespace the plain name means the mirror struct, while the Windows function of the
// same name needs `::`.
static_assert(sizeof(TrackMouseEvent) == sizeof(TRACKMOUSEEVENT));
// Windows reads this field to learn the size of the record, so it must be set to 24 on x64 before
// the call.
VLS_SAME_FIELD(TrackMouseEvent, Size, TRACKMOUSEEVENT, cbSize);
VLS_SAME_FIELD(TrackMouseEvent, Flags, TRACKMOUSEEVENT, dwFlags);
VLS_SAME_FIELD(TrackMouseEvent, Hwnd, TRACKMOUSEEVENT, hwndTrack);
VLS_SAME_FIELD(TrackMouseEvent, HoverTime, TRACKMOUSEEVENT, dwHoverTime);

static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
VLS_SAME_FIELD(BitmapInfoHeader, Size, BITMAPINFOHEADER, biSize);
VLS_SAME_FIELD(BitmapInfoHeader, Width, BITMAPINFOHEADER, biWidth);
// These checks compare place and size but not signedness. Windows reads the height as signed, a
// negative one meaning rows stored from the top down, so the mirror's type has to be signed too.
VLS_SAME_FIELD(BitmapInfoHeader, Height, BITMAPINFOHEADER, biHeight);
VLS_SAME_FIELD(BitmapInfoHeader, Planes, BITMAPINFOHEADER, biPlanes);
VLS_SAME_FIELD(BitmapInfoHeader, BitCount, BITMAPINFOHEADER, biBitCount);
VLS_SAME_FIELD(BitmapInfoHeader, Compression, BITMAPINFOHEADER, biCompression);
VLS_SAME_FIELD(BitmapInfoHeader, SizeImage, BITMAPINFOHEADER, biSizeImage);
VLS_SAME_FIELD(BitmapInfoHeader, XPelsPerMeter, BITMAPINFOHEADER, biXPelsPerMeter);
VLS_SAME_FIELD(BitmapInfoHeader, YPelsPerMeter, BITMAPINFOHEADER, biYPelsPerMeter);
VLS_SAME_FIELD(BitmapInfoHeader, ClrUsed, BITMAPINFOHEADER, biClrUsed);
VLS_SAME_FIELD(BitmapInfoHeader, ClrImportant, BITMAPINFOHEADER, biClrImportant);

// Eleven 4-byte fields, four 2-byte characters and five single bytes make 57, padded to 60.
static_assert(sizeof(TextMetric) == sizeof(TEXTMETRICW));
VLS_SAME_FIELD(TextMetric, Height, TEXTMETRICW, tmHeight);
VLS_SAME_FIELD(TextMetric, Ascent, TEXTMETRICW, tmAscent);
VLS_SAME_FIELD(TextMetric, Descent, TEXTMETRICW, tmDescent);
VLS_SAME_FIELD(TextMetric, InternalLeading, TEXTMETRICW, tmInternalLeading);
VLS_SAME_FIELD(TextMetric, ExternalLeading, TEXTMETRICW, tmExternalLeading);
VLS_SAME_FIELD(TextMetric, AveCharWidth, TEXTMETRICW, tmAveCharWidth);
VLS_SAME_FIELD(TextMetric, MaxCharWidth, TEXTMETRICW, tmMaxCharWidth);
VLS_SAME_FIELD(TextMetric, Weight, TEXTMETRICW, tmWeight);
VLS_SAME_FIELD(TextMetric, Overhang, TEXTMETRICW, tmOverhang);
VLS_SAME_FIELD(TextMetric, DigitizedAspectX, TEXTMETRICW, tmDigitizedAspectX);
VLS_SAME_FIELD(TextMetric, DigitizedAspectY, TEXTMETRICW, tmDigitizedAspectY);
// The four character fields are 2 bytes wide only in the W form of the struct, so the mirror goes
// with GetTextMetricsW and not with the A function.
VLS_SAME_FIELD(TextMetric, FirstChar, TEXTMETRICW, tmFirstChar);
VLS_SAME_FIELD(TextMetric, LastChar, TEXTMETRICW, tmLastChar);
VLS_SAME_FIELD(TextMetric, DefaultChar, TEXTMETRICW, tmDefaultChar);
VLS_SAME_FIELD(TextMetric, BreakChar, TEXTMETRICW, tmBreakChar);
VLS_SAME_FIELD(TextMetric, Italic, TEXTMETRICW, tmItalic);
VLS_SAME_FIELD(TextMetric, Underlined, TEXTMETRICW, tmUnderlined);
VLS_SAME_FIELD(TextMetric, StruckOut, TEXTMETRICW, tmStruckOut);
VLS_SAME_FIELD(TextMetric, PitchAndFamily, TEXTMETRICW, tmPitchAndFamily);
VLS_SAME_FIELD(TextMetric, CharSet, TEXTMETRICW, tmCharSet);

static_assert(sizeof(TriVertex) == sizeof(TRIVERTEX));
VLS_SAME_FIELD(TriVertex, X, TRIVERTEX, x);
VLS_SAME_FIELD(TriVertex, Y, TRIVERTEX, y);
// Colour channels are 16 bits wide with the intensity in the high byte, so an 8-bit 0x80 is
// written as 0x8000.
VLS_SAME_FIELD(TriVertex, Red, TRIVERTEX, Red);
VLS_SAME_FIELD(TriVertex, Green, TRIVERTEX, Green);
VLS_SAME_FIELD(TriVertex, Blue, TRIVERTEX, Blue);
VLS_SAME_FIELD(TriVertex, Alpha, TRIVERTEX, Alpha);

static_assert(sizeof(GradientRect) == sizeof(GRADIENT_RECT));
// Both fields are indexes into the array of vertices given to GradientFill, not coordinates: with
// two vertices, 0 and 1 name the opposite corners.
VLS_SAME_FIELD(GradientRect, UpperLeft, GRADIENT_RECT, UpperLeft);
VLS_SAME_FIELD(GradientRect, LowerRight, GRADIENT_RECT, LowerRight);

#undef VLS_SAME_FIELD

}  // namespace vls::platform
