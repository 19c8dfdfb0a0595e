/*
 * Turns X keycodes into Windows key data by way of xkbcommon. Setup ties the object to the
 * connection's core keyboard and asks the server for XKB events; HandleEvent uses those to rebuild
 * the keymap or bring the modifier and layout state up to date, and Translate reads both. Keymap
 * and state are replaced as a pair, because a state belongs to the keymap it was made from. Before
 * Setup has made a context, Reload does nothing, HandleEvent declines every event and Translate
 * returns an empty key.
 */
#include "agent/internal/platform/linux/ui/key_translation_x11.hpp"

// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kVkPrior = 0x21;
constexpr std::uint32_t kVkNext = 0x22;
constexpr std::uint32_t kVkCapital = 0x14;
constexpr std::uint32_t kVkF1 = 0x70;
constexpr std::uint32_t kVkOem8 = 0xDF;

struct KeysymKey {
  xkb_keysym_t sym;
  std::uint32_t virtual_key;
  bool extended;
};

// Holds the keys that no range in VirtualKeyOfKeysym computes. The flag separates keys that share
// a virtual key: Return and KP_Enter both give kVkReturn, but only KP_Enter is extended. A keysym
// with no row here counts as not extended.
constexpr KeysymKey kKeys[] = {
    {XKB_KEY_BackSpace, kVkBack, false},
    {XKB_KEY_Tab, kVkTab, false},
    {XKB_KEY_ISO_Left_Tab, kVkTab, false},
    {XKB_KEY_Return, kVkReturn, false},
    {XKB_KEY_KP_Enter, kVkReturn, true},
    {XKB_KEY_Escape, kVkEscape, false},
    {XKB_KEY_space, kVkSpace, false},
    {XKB_KEY_Prior, kVkPrior, true},
    {XKB_KEY_Next, kVkNext, true},
    {XKB_KEY_End, kVkEnd, true},
    {XKB_KEY_Home, kVkHome, true},
    {XKB_KEY_Left, kVkLeft, true},
    {XKB_KEY_Up, kVkUp, true},
    {XKB_KEY_Right, kVkRight, true},
    {XKB_KEY_Down, kVkDown, true},
    {XKB_KEY_Insert, kVkInsert, true},
    {XKB_KEY_Delete, kVkDelete, true},
    {XKB_KEY_KP_Delete, kVkDelete, false},
    {XKB_KEY_Shift_L, kVkShift, false},
    {XKB_KEY_Shift_R, kVkShift, false},
    {XKB_KEY_Control_L, kVkControl, false},
    {XKB_KEY_Control_R, kVkControl, true},
    {XKB_KEY_Alt_L, kVkMenu, false},
    {XKB_KEY_Alt_R, kVkMenu, true},
    {XKB_KEY_Meta_L, kVkMenu, false},
    {XKB_KEY_Caps_Lock, kVkCapital, false},
};

const KeysymKey* Find(xkb_keysym_t sym) {
  for (const KeysymKey& k : kKeys) {
    if (k.sym == sym) return &k;
  }
  return nullptr;
}

}  // namespace

std::uint32_t VirtualKeyOfKeysym(xkb_keysym_t sym) {
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return 'A' + (sym - XKB_KEY_a);
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return 'A' + (sym - XKB_KEY_A);
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return '0' + (sym - XKB_KEY_0);
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return kVkF1 + (sym - XKB_KEY_F1);
  if (const KeysymKey* k = Find(sym)) return k->virtual_key;
  // The table has to be searched before this test: space is U+0020 and would otherwise come out as
  // kVkOem8. A letter such as eacute (U+00E9) does end here, while a keysym without a character
  // converts to 0 and gives no key.
  if (xkb_keysym_to_utf32(sym) >= 0x20) return kVkOem8;
  return 0;
}

bool IsExtendedKeysym(xkb_keysym_t sym) {
  const KeysymKey* k = Find(sym);
  return k && k->extended;
}

X11Keyboard::~X11Keyboard() {
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

// Fails without the XKB extension, a core keyboard or a context. A keymap that cannot be read is
// not a failure: Translate then returns empty keys until a later Reload succeeds.
bool X11Keyboard::Setup(xcb_connection_t* c) {
  connection_ = c;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                   &first_event_, nullptr)) {
    return false;
  }
  device_ = xkb_x11_get_core_keyboard_device_id(c);
  if (device_ < 0) return false;
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context_) return false;
  Reload();

  const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                               XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  const std::uint16_t map_parts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
      XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  // These six parts match the six values that HandleEvent passes to xkb_state_update_mask.
  const std::uint16_t state_details =
      XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
      XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
      XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
  // The affect fields say which bits the request changes and the details fields give their new
  // values, so equal masks switch exactly those bits on.
  xcb_xkb_select_events_details_t details = {};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = state_details;
  details.stateDetails = state_details;
  xcb_xkb_select_events_aux(c, static_cast<xcb_xkb_device_spec_t>(device_), events, 0, 0, map_parts,
                            map_parts, &details);
  // A held key repeats as presses alone, as on Windows (its lParam then says it was down).
  xcb_xkb_per_client_flags(c, static_cast<xcb_xkb_device_spec_t>(device_),
                           XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                           XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
  // No reply is waited for here, so without a flush the requests could stay in xcb's output
  // buffer.
  xcb_flush(c);
  return true;
}

// Builds the new pair completely before releasing the old one, so a failed read leaves the
// previous keymap in use. The new state is read from the device, which keeps modifiers already
// held or locked.
void X11Keyboard::Reload() {
  if (!context_) return;
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;
  xkb_state* state = xkb_x11_state_new_from_device(keymap, connection_, device_);
  if (!state) {
    xkb_keymap_unref(keymap);
    return;
  }
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
}

bool X11Keyboard::HandleEvent(const xcb_generic_event_t* event) {
  // The mask drops the bit that marks an event sent by another client. All XKB events share one
  // response type, so the kind is told apart below.
  if (!context_ || (event->response_type & 0x7F) != first_event_) return false;
  // Every XKB event starts with its kind, after the response type, and names its device.
  const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(event)[1];
  switch (kind) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
      if (e->deviceID == device_ && (e->changed & XCB_XKB_NKN_DETAIL_KEYCODES)) Reload();
      break;
    }
    case XCB_XKB_MAP_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
      if (e->deviceID == device_) Reload();
      break;
    }
    case XCB_XKB_STATE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
      if (e->deviceID == device_ && state_) {
        // The state changes only through the server's values, never through the key presses
        // themselves. Events must therefore be handled in the order they arrive, or a key would be
        // translated with the wrong modifiers.
        xkb_state_update_mask(state_, e->baseMods, e->latchedMods, e->lockedMods,
                              static_cast<xkb_layout_index_t>(e->baseGroup),
                              static_cast<xkb_layout_index_t>(e->latchedGroup),
                              static_cast<xkb_layout_index_t>(e->lockedGroup));
      }
      break;
    }
    default:
      break;
  }
  return true;
}

TranslatedKey X11Keyboard::Translate(xcb_keycode_t keycode) const {
  TranslatedKey key;
  if (!keymap_ || !state_) return key;
  // Evdev keycodes are the PC scan codes plus 8.
  key.scan_code = keycode >= 8 ? keycode - 8u : 0u;
  const xkb_keysym_t* syms = nullptr;
  // Layout 0 and level 0 are fixed, so the virtual key ignores both Shift and the active layout,
  // while the text below follows them. On a Latin layout, Shift with the a key gives 'A' and "A";
  // without Shift it gives 'A' and "a".
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, 0, &syms) > 0) {
    key.virtual_key = VirtualKeyOfKeysym(syms[0]);
    key.extended = IsExtendedKeysym(syms[0]);
  }
  char text[64];
  const int n = xkb_state_key_get_utf8(state_, keycode, text, sizeof text);
  // The result is the length needed without the final null, so 64 or more means the text was cut;
  // it is then left empty.
  if (n > 0 && static_cast<size_t>(n) < sizeof text) key.text.assign(text, static_cast<size_t>(n));
  return key;
}

}  // namespace vls::platform
