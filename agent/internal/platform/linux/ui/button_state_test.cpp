/*
 * Tests the press logic without any window. One table runs sequences of events and compares the
 * total of clicks and the final look, a second test checks the full reaction to each step of one
 * continuing session, and the last checks how the item state bits combine.
 */
#include "agent/internal/platform/linux/ui/button_state.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// Each value stands for one call together with its argument, so that a whole sequence fits on a
// line of the table.
enum class Event {
  kDown,
  kDownDisabled,
  kMoveIn,
  kMoveOut,
  kUpIn,
  kUpOut,
  kSpace,
  kSpaceUp,
  kSpaceDisabled,
  kCancel
};

ButtonReaction Apply(ButtonState& b, Event e) {
  switch (e) {
    case Event::kDown:
      return b.MouseDown(true);
    case Event::kDownDisabled:
      return b.MouseDown(false);
    case Event::kMoveIn:
      return b.MouseMove(true);
    case Event::kMoveOut:
      return b.MouseMove(false);
    case Event::kUpIn:
      return b.MouseUp(true);
    case Event::kUpOut:
      return b.MouseUp(false);
    case Event::kSpace:
      return b.SpaceDown(true);
    case Event::kSpaceUp:
      return b.SpaceUp();
    case Event::kSpaceDisabled:
      return b.SpaceDown(false);
    case Event::kCancel:
      return b.Cancel();
  }
  // Reached only with a value outside the enum; every named event returns from the switch.
  return {};
}

TEST(ButtonStateTest, SequencesOfInputClickOnlyWhenTheyShould) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    int clicks;
    bool selected_at_end;
  } cases[] = {
      {"press and release inside", {Event::kDown, Event::kUpIn}, 1, false},
      {"release outside", {Event::kDown, Event::kMoveOut, Event::kUpOut}, 0, false},
      {"out and back in", {Event::kDown, Event::kMoveOut, Event::kMoveIn, Event::kUpIn}, 1, false},
      {"held outside", {Event::kDown, Event::kMoveOut}, 0, false},
      {"held inside", {Event::kDown, Event::kMoveIn}, 0, true},
      {"release with no press", {Event::kUpIn}, 0, false},
      {"disabled press", {Event::kDownDisabled, Event::kUpIn}, 0, false},
      {"double click", {Event::kDown, Event::kUpIn, Event::kDown, Event::kUpIn}, 2, false},
      {"space", {Event::kSpace, Event::kSpaceUp}, 1, false},
      {"space repeats once",
       {Event::kSpace, Event::kSpace, Event::kSpace, Event::kSpaceUp},
       1,
       false},
      {"space up alone", {Event::kSpaceUp}, 0, false},
      {"space disabled", {Event::kSpaceDisabled, Event::kSpaceUp}, 0, false},
      {"space held", {Event::kSpace}, 0, true},
      {"capture lost mid-press", {Event::kDown, Event::kCancel, Event::kUpIn}, 0, false},
      {"focus lost with space held", {Event::kSpace, Event::kCancel, Event::kSpaceUp}, 0, false},
  };
  // A new ButtonState for each case keeps a press left held by one, such as "held inside", from
  // leaking into the next.
  for (const Case& c : cases) {
    ButtonState b;
    int clicks = 0;
    // Clicks are summed over the whole sequence, so one that comes twice or on the wrong event of
    // a no-click case is caught too.
    for (Event e : c.events) clicks += Apply(b, e).click ? 1 : 0;
    EXPECT_EQ(clicks, c.clicks) << c.name;
    // The click count alone cannot tell "held inside" from "held outside", as both are 0; the look
    // at the end does.
    EXPECT_EQ(b.Selected(), c.selected_at_end) << c.name;
  }
}

// All steps share one button, so each expectation depends on the state the step before left
// behind.
TEST(ButtonStateTest, ReactionsSayWhatToDo) {
  ButtonState b;
  EXPECT_EQ(b.MouseDown(true),
            (ButtonReaction{.capture = true, .take_focus = true, .redraw = true}));
  EXPECT_EQ(b.MouseMove(true), ButtonReaction{});  // no change, no redraw
  // Leaving takes the pressed look away but keeps the press, so there is a redraw and no release
  // of the capture.
  EXPECT_EQ(b.MouseMove(false), ButtonReaction{.redraw = true});
  EXPECT_EQ(b.MouseUp(false), ButtonReaction{.release_capture = true});  // already drawn up
  EXPECT_EQ(b.MouseDown(true).redraw, true);
  // Unlike the release outside above, the button was still drawn pressed here, so redraw comes
  // along with the click.
  EXPECT_EQ(b.MouseUp(true),
            (ButtonReaction{.release_capture = true, .redraw = true, .click = true}));
  EXPECT_EQ(b.SpaceDown(true), ButtonReaction{.redraw = true});
  EXPECT_EQ(b.Cancel(), ButtonReaction{.redraw = true});  // no capture to give back
  // Nothing is held any more, so a repeated Cancel must be harmless: this is what happens when
  // WM_KILLFOCUS and WM_ENABLE both arrive.
  EXPECT_EQ(b.Cancel(), ButtonReaction{});
}

TEST(ButtonStateTest, ItemStateBits) {
  struct Case {
    bool selected, enabled, focused, hidden;
    std::uint32_t want;
  } cases[] = {
      {false, true, false, false, 0},
      {true, true, false, false, kOdsSelected},
      {false, false, false, false, kOdsDisabled},
      {false, true, true, false, kOdsFocus},
      {false, true, true, true, kOdsFocus | kOdsNoFocusRect},
      {true, true, true, true, kOdsSelected | kOdsFocus | kOdsNoFocusRect},
  };
  for (const Case& c : cases) {
    // The wanted bits serve as the label of a failing case, since they differ from row to row.
    EXPECT_EQ(ButtonItemState(c.selected, c.enabled, c.focused, c.hidden), c.want) << c.want;
  }
}

}  // namespace
}  // namespace vls::platform
