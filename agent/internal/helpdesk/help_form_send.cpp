// The help form's request: checking and sending it, waiting for its result, the confirmation
// page, and the alert, marks and controls that go with them.
#include "agent/internal/helpdesk/help_form.hpp"
#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "base/uuid.hpp"
#include "shared/protocol/help_error.hpp"
#include "shared/protocol/help_text.hpp"

namespace vls::helpdesk {

// Cancel is left out, so it stays usable while a request waits. The form is invalidated as well as
// the buttons because it paints the field frames itself, from pendingID.
void HelpForm::setEnabled(bool on) {
  platform::UserInterface& ui = desk_.ui();
  for (const Field& f : fields) ui.EnableWindow(f.edit, on);
  for (const winui::Button& b : choices) ui.EnableWindow(b.Hwnd, on);
  ui.EnableWindow(send.Hwnd, on);
  desk_.kit().Invalidate(hwnd);
  buttons_.InvalidateAll(desk_.kit());
}

void HelpForm::status(std::string text, winui::AlertKind kind) {
  statusText = std::move(text);
  statusKind = kind;
  // Same rectangle as the alert in paintShapes; if one moves, the other must follow, or an old
  // text stays on screen.
  desk_.kit().InvalidateArea(hwnd, {16 * s, 534 * s, 528 * s, 42 * s});
}

void HelpForm::choose(std::uintptr_t id) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Exactly one card stays selected: id 201 sets index 1 and clears 0 and 2.
    choices[i].Selected = kFirstCardId + i == id;
    desk_.kit().Invalidate(choices[i].Hwnd);
  }
  // The word occurs in kChooseUrgency, so picking a card removes that reminder but leaves an error
  // about a field in place.
  if (statusKind == winui::AlertKind::kError && statusText.find("empêche") != std::string::npos) {
    status("", winui::AlertKind::kInfo);
  }
}

// An empty message clears the marks and leaves the focus alone. The two names are read again
// because one refusal covers both, and only their contents tell which is missing.
void HelpForm::markInvalid(std::string_view message) {
  platform::UserInterface& ui = desk_.ui();
  FieldMarks marks{};
  if (!message.empty()) {
    marks = invalidFields(message, getText(ui, fields[0].edit), getText(ui, fields[1].edit));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].invalid = marks[i];
  for (const Field& f : fields) {
    // The first marked field gets the focus: when both phone and e-mail are marked, the caret goes
    // to the phone.
    if (f.invalid) {
      ui.SetFocus(f.edit);
      break;
    }
  }
  desk_.kit().Invalidate(hwnd);
}

void HelpForm::onSend() {
  // One request at a time. After the confirmation the same button serves to close, so it must not
  // send again.
  if (!pendingID.empty() || finished) return;
  platform::UserInterface& ui = desk_.ui();
  // Each attempt has a new id, so a late result of an attempt that timed out cannot be taken for
  // the answer to the next one.
  Submission sub{.ID = base::NewUUID(), .Urgency = urgency()};
  base::Result<protocol::HelpRequestText> clean = protocol::CleanHelp(
      getText(ui, fields[0].edit), getText(ui, fields[1].edit), getText(ui, fields[2].edit),
      getText(ui, fields[3].edit), getText(ui, fields[4].edit), "");
  // The texts are checked before the urgency: when both are wrong, the user first sees the refusal
  // of the text.
  if (!clean) {
    if (const auto* refusal = base::As<protocol::HelpError>(clean.error())) {
      markInvalid(refusal->Msg());
      status(refusal->Msg(), winui::AlertKind::kError);
    } else {
      status(std::string(kInvalidInput), winui::AlertKind::kError);
    }
    return;
  }
  markInvalid("");
  if (sub.Urgency.empty()) {
    status(std::string(kChooseUrgency), winui::AlertKind::kError);
    ui.SetFocus(choices[0].Hwnd);
    return;
  }
  sub.FirstName = clean->first_name;
  sub.LastName = clean->last_name;
  sub.Phone = clean->phone;
  sub.Email = clean->email;
  sub.Description = clean->description;

  // Loading first keeps whatever else the preferences hold. Saving comes before the submit, so the
  // identity is remembered even if the service is silent.
  Prefs prefs = LoadPrefs(desk_.env());
  prefs.FirstName = sub.FirstName;
  prefs.LastName = sub.LastName;
  prefs.Phone = sub.Phone;
  prefs.Email = sub.Email;
  SavePrefs(desk_.env(), prefs);

  // An empty std::function would throw when called, hence the first test. A returned error counts
  // as true: nothing becomes pending and the controls stay enabled for another try.
  if (!submit_ || submit_(sub)) {
    status(std::string(kServiceSilent), winui::AlertKind::kError);
    return;
  }
  // Set only once the request is queued. A result delivered from inside submit_ would find no
  // pending id and be ignored.
  pendingID = sub.ID;
  pending = sub;
  send.Text = kSendingLabel;
  setEnabled(false);
  status(std::string(kSending), winui::AlertKind::kInfo);
  (void)ui.SetTimer(hwnd, kResultTimer, kResultWaitMs);
}

void HelpForm::onTimeout() {
  // A timer message already in the queue survives KillTimer, so this can run after the result has
  // come.
  if (pendingID.empty()) return;
  desk_.ui().KillTimer(hwnd, kResultTimer);
  pendingID.clear();
  send.Text = kSendLabel;
  setEnabled(true);
  status(std::string(kNoAnswer), winui::AlertKind::kError);
}

bool HelpForm::onResult(std::string_view id, std::string_view result_status,
                        std::string_view reference, std::string_view message) {
  // The empty test is needed because pendingID is empty when nothing waits, and an empty id would
  // then match.
  if (id.empty() || id != pendingID) return false;
  desk_.ui().KillTimer(hwnd, kResultTimer);
  pendingID.clear();
  send.Text = kSendLabel;
  if (result_status == kResultSent) {
    showDone(true, std::string(kSentTitle), std::string(reference),
             sentText(pending.Phone, pending.Email));
  } else if (result_status == kResultQueued) {
    showDone(false, std::string(kQueuedTitle), "", std::string(kQueuedText));
  } else {
    // Only a refusal gives the fields back for correction; both other outcomes replace the page.
    setEnabled(true);
    status(message.empty() ? std::string(kRefused) : std::string(message),
           winui::AlertKind::kError);
  }
  return true;
}

void HelpForm::showDone(bool ok, std::string title, std::string reference, std::string text) {
  platform::UserInterface& ui = desk_.ui();
  finished = true;
  doneOK = ok;
  doneTitle = std::move(title);
  doneRef = std::move(reference);
  doneText = std::move(text);
  for (const Field& f : fields) ui.ShowWindow(f.edit, platform::kSwHide);
  for (const winui::Button& b : choices) ui.ShowWindow(b.Hwnd, platform::kSwHide);
  ui.ShowWindow(cancel.Hwnd, platform::kSwHide);
  send.Text = kCloseLabel;
  // Send was disabled for the wait, and a disabled window cannot take the keyboard focus, so
  // enabling comes first.
  ui.EnableWindow(send.Hwnd, true);
  ui.SetFocus(send.Hwnd);
  statusText.clear();
  statusKind = winui::AlertKind::kInfo;
  desk_.kit().Invalidate(hwnd);
  desk_.kit().Invalidate(send.Hwnd);
}

}  // namespace vls::helpdesk
