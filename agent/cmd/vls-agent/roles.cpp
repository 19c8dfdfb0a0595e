// The choice of role, the dispatch of command words and the windowed roles.
#include <algorithm>
#include <boost/url/parse.hpp>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "agent/cmd/vls-agent/command.hpp"
#include "agent/internal/assist/client.hpp"
#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/helpdesk/assist_window.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/provision/profile.hpp"
#include "agent/internal/session/encode/worker_pool.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "base/unicode.hpp"

namespace vls::cmd {

// Carries a process exit code through the ordinary error return: Dispatch recognises the
// ExitRequest inside and returns its code without printing a message.
base::Error ExitWith(int code) { return base::Error(std::make_shared<ExitRequest>(code)); }

// Leaves out some words that Dispatch accepts: help, tray, session-helper and secure-helper.
std::string UsageText() {
  return std::string("VELISTO — agent Windows ") + core::kVersion +
         "\n\n"
         "  vls-agent install   --server-url URL --server-ca FICHIER --enrollment-token-file "
         "FICHIER\n"
         "  vls-agent uninstall\n"
         "  vls-agent upgrade [--expected-version VERSION] [--timeout 90s] [--result-file "
         "FICHIER]\n"
         "  vls-agent repair [--timeout 90s] [--result-file FICHIER]\n"
         "  vls-agent run       --data-dir DOSSIER [--server-url URL --server-ca FICHIER "
         "--enrollment-token-file FICHIER]\n"
         "  vls-agent status    [--data-dir DOSSIER]\n"
         "  vls-agent version\n";
}

// Turns a command's outcome into the exit code: 0 without error, the code carried by an
// ExitRequest, 1 for another error after printing it, and 2 with the usage text for an unknown
// word.
int Dispatch(Invocation& inv, const std::string& word, const std::vector<std::string>& args) {
  base::Error err;
  if (word == "run") {
    err = Run(inv, args);
  } else if (word == "install") {
    err = Install(inv, args);
  } else if (word == "uninstall") {
    err = Uninstall(inv, args);
  } else if (word == "upgrade") {
    err = Maintenance(inv, true, args);
  } else if (word == "repair") {
    err = Maintenance(inv, false, args);
  } else if (word == "status") {
    err = Status(inv, args);
  } else if (word == "version") {
    *inv.out << core::kVersion << "\n";
  } else if (word == "help") {
    err = Help(inv);
  } else if (word == "tray" || word == "session-helper") {
    err = Child(inv, word, args);
  } else if (word == "secure-helper") {
    err = SecureHelper(inv, args);
  } else {
    *inv.err << UsageText();
    return 2;
  }
  // Flushed before the error is looked at, so what the command printed goes out ahead of any
  // message on inv.err.
  inv.out->flush();
  if (!err) return 0;
  // Must come before the generic message: an ExitRequest is itself an error and would otherwise be
  // printed and reduced to 1.
  if (const ExitRequest* exit = base::As<ExitRequest>(err)) return exit->code();
  *inv.err << "erreur: " << err.message() << "\n";
  inv.err->flush();
  return 1;
}

// Runs the setup in this process only when it is elevated. Otherwise it asks for an elevated start
// with no arguments, the case in which Main picks a windowed role; 0 then means only that
// relaunchElevated reported no error.
int WizardRole(Invocation& inv) {
  if (inv.system.this_process->IsElevated()) {
    if (base::Error err = setupui::Run(inv.system)) {
      ShowBox(inv, "Erreur : " + err.message(), platform::kMbIconError);
      return 1;
    }
    return 0;
  }
  if (base::Error err = relaunchElevated(inv, {})) {
    ShowBox(inv, err.message(), platform::kMbIconError);
    return 1;
  }
  return 0;
}

int AssistanceRole(Invocation& inv) {
  base::Result<config::Config> profile = provision::Config();
  // A missing profile passes its error on to the pool, so CAPool is never called on a failed
  // result.
  base::Result<config::CertPool> pool =
      profile ? profile->CAPool() : base::Result<config::CertPool>(base::Fail(profile.error()));
  // Reads server_url only when there is a profile. Success here is also what allows the second
  // parse below to be dereferenced unchecked.
  bool url_ok = profile && boost::urls::parse_uri(profile->server_url).has_value();
  if (!profile || !pool || !url_ok) {
    ShowBox(inv,
            std::string("Programme incomplet : téléchargez-le à nouveau sur ") + kSupportHost + ".",
            platform::kMbIconError);
    return 1;
  }
  auto client = std::make_shared<assist::Client>();
  client->Base = *boost::urls::parse_uri(profile->server_url);
  client->Pool = *pool;
  client->System = inv.system;
  netpath::Dialer::Options options;
  options.environment = inv.system.environment;
  options.proxy_settings = inv.system.proxy_settings;
  options.host_names = inv.system.host_names;
  client->Dialer = std::make_shared<netpath::Dialer>(std::move(options));
  // The ticket of the last join, whatever its outcome, for the run that follows it.
  struct keptTicket {
    std::mutex mu;
    std::string text;
  };
  // Shared by both hooks, so it lives as long as either of them; the mutex lets them run on
  // different threads.
  auto ticket = std::make_shared<keptTicket>();
  helpdesk::AssistHooks hooks;
  hooks.Join = [client, ticket](const base::Context& ctx,
                                const std::string& code) -> base::Result<std::string> {
    assist::Joined joined = client->Join(ctx, code);
    {
      std::lock_guard lock(ticket->mu);
      // Stored before the error check: after a failed second join, Run must not pick up the ticket
      // of the first.
      ticket->text = joined.ticket;
    }
    if (joined.err) return base::Fail(joined.err);
    return joined.technician;
  };
  hooks.Run = [client, ticket](const base::Context& ctx, helpdesk::AssistStateFn onState) {
    client->OnState = [onState](int state, const std::string& text) { onState(state, text); };
    std::string kept;
    {
      // Copies the ticket and releases the lock before the run, so a Join meanwhile is not blocked
      // for the run's whole length.
      std::lock_guard lock(ticket->mu);
      kept = ticket->text;
    }
    return client->Run(ctx, kept);
  };
  winui::Kit kit(*inv.system.user_interface, *inv.system.gdi);
  if (base::Error err = helpdesk::RunAssistWindow(kit, *inv.system.environment, std::move(hooks))) {
    ShowBox(inv, "La fenêtre d'assistance ne peut pas s'ouvrir : " + err.message(),
            platform::kMbIconError);
    return 1;
  }
  return 0;
}

int Main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  base::Result<platform::System> system = platform::NewSystem();
  if (!system) {
    std::cerr << "erreur: " << system.error().message() << "\n";
    return 1;
  }
  // The session's encoders size their worker pool from the machine, once per process.
  if (system->system_info) session::startWorkers(*system->system_info);
  Invocation inv;
  inv.system = *system;
  inv.out = &std::cout;
  inv.err = &std::cerr;

  // Checked before the arguments, so a service start never reaches Dispatch. A failed query counts
  // as not being a service.
  base::Result<bool> is_service = inv.system.service_dispatcher->IsService();
  if (is_service && *is_service) return ServiceRole(inv);

  inv.console = inv.system.this_process->AttachParentConsole();

  // With argc 0 the range is empty instead of starting past its end; with argc 3 it holds argv[1]
  // and argv[2].
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    base::Result<std::filesystem::path> self = inv.system.this_process->ExecutablePath();
    std::string name = self ? base::ToLower(self->filename().string()) : std::string();
    // Only the lowercased file name counts, not its folder: "Assistance.exe" opens the assistance
    // window, while an unreadable path leaves the name empty and leads to the wizard.
    if (name.find("assistance") != std::string::npos) return AssistanceRole(inv);
    return WizardRole(inv);
  }
  std::string word = args.front();
  args.erase(args.begin());
  return Dispatch(inv, word, args);
}

}  // namespace vls::cmd
