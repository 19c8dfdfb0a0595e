// The command words.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <system_error>

#include "agent/cmd/vls-agent/command.hpp"
#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/core/agent/graph.hpp"
#include "agent/internal/helpdesk/tray.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/logging/rotating_file.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/service/handler.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/session/helper/helper.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/secure/secure_backend.hpp"
#include "agent/internal/session/secure/secure_parent.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "base/clock.hpp"
#include "base/flags.hpp"
#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::cmd {
namespace {

// Parses `args` for a command whose flag errors end the process (code 2, 0 for help); the
// parser has printed its message and the flag list on standard error.
base::Error ParseOrExit(base::FlagSet& flags, const std::vector<std::string>& args) {
  // Nothing ends here: the exit code travels back as an error value, so each caller returns a
  // non-empty result at once, before it reads a flag.
  if (base::Error err = flags.Parse(args)) return ExitWith(base::ExitCodeForFlagError(err));
  return {};
}

// A stream that drops everything: the commands whose flag errors are plain errors print them
// once, in the error line.
std::ostream& Discard() {
  struct NullBuffer final : std::streambuf {
    // The buffer has no storage of its own, so every character written lands here. Returning the
    // character, a value other than EOF, reports success and keeps the stream from going into a
    // failed state.
    int overflow(int c) override { return c; }
  };
  // Both objects are static because callers keep the returned stream's address in their flag set.
  // The buffer is declared first since the stream points to it; statics go in reverse order, so
  // the stream is destroyed before its buffer.
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

// The session helper on its opened pipe. Its stream goes out as the agent's own connections
// do: the environment's proxy, else this user's proxy settings, and the machine's host names.
base::Error RunSessionHelper(const platform::System& system, platform::PipeEnd& pipe) {
  netpath::Dialer::Options options;
  options.environment = system.environment;
  options.proxy_settings = system.proxy_settings;
  options.host_names = system.host_names;
  // The dialer is a local that the dial function below is made from. RunHelper is called inside
  // this function and returns before the dialer is destroyed, so it must not be handed to anything
  // that outlives this call.
  netpath::Dialer dialer(std::move(options));
  session::HelperOptions helper;
  helper.system = &system;
  helper.dial = session::netpathRelayDial(dialer);
  return session::RunHelper(pipe, std::move(helper));
}

}  // namespace

// Runs the agent in the foreground from a given data directory. The first-run flags only write
// files under that directory; the agent graph is then built from the same paths, so everything
// given on the command line has to be saved before that point.
base::Error Run(Invocation& inv, const std::vector<std::string>& args) {
  base::FlagSet flags("run");
  // These pointers lead to values held by the flag set. They show the defaults until the parse
  // below has filled them in, and are usable only while the flag set lives.
  std::string* data_dir =
      flags.String("data-dir", "", "répertoire de données de l'agent (développement)");
  std::string* server_url =
      flags.String("server-url", "", "URL de la gateway (première exécution)");
  std::string* server_ca =
      flags.String("server-ca", "", "CA serveur à épingler (première exécution)");
  std::string* token_file =
      flags.String("enrollment-token-file", "", "jeton d'enrollment (première exécution)");
  if (base::Error err = ParseOrExit(flags, args)) return err;

  if (data_dir->empty()) return base::New("--data-dir est requis");
  std::error_code ec;
  // A relative directory is fixed against the current one now, so "data" started from /srv becomes
  // /srv/data for every path derived from it. The error_code form reports a failure as a value
  // instead of throwing.
  std::filesystem::path base_dir = std::filesystem::absolute(base::TextPath(*data_dir), ec);
  if (ec) return base::Errorf("--data-dir: {}", ec.message());
  config::Paths paths = config::NewPaths(base_dir);

  // The URL decides whether the configuration is rewritten. Without it, --server-ca is not read
  // and a configuration saved by an earlier run stays as it is.
  if (!server_url->empty()) {
    base::Result<std::string> pem = config::ReadFile(base::TextPath(*server_ca));
    if (!pem) return base::Errorf("--server-ca: {}", pem.error());
    config::Config cfg{*server_url, *pem};
    // Validation comes before saving, so a refused URL or CA leaves the stored configuration
    // untouched.
    if (base::Error err = cfg.Validate()) return err;
    if (base::Error err = config::SaveConfig(paths, cfg)) return err;
  }
  // Independent of the URL: a token can be supplied alone, for a directory that is already
  // configured. Its text is copied as read, without trimming.
  if (!token_file->empty()) {
    base::Result<std::string> token = config::ReadFile(base::TextPath(*token_file));
    if (!token) return token.error();
    if (base::Error err = config::WriteFileAtomic(paths.Token, *token)) return err;
  }

  base::Result<std::shared_ptr<logging::RotatingFile>> file =
      logging::OpenRotating(paths.LogDir, "agent.log");
  if (!file) return file.error();
  logging::Logger log = logging::New(logging::Level::kInfo, logging::StandardError(), *file)
                            .With({logging::Str("mode", "run")});

  // Declared outside the block so that the result outlives it. The block's end destroys the agent,
  // its context and the interrupt watch while the log file is still open for their last records.
  base::Error result;
  {
    std::unique_ptr<platform::InterruptWatch> interrupt = inv.system.this_process->WatchInterrupt();
    // A child of the interrupt's context: an interrupt ends it, and so does the cancel below. The
    // second way is needed when the agent returns by itself, because no interrupt has then ended
    // the context.
    auto [ctx, cancel] = base::WithCancel(interrupt->context());
    std::shared_ptr<core::Agent> agent = core::NewAgentGraph(paths, false, log, inv.system);
    result = agent->Run(ctx);
    // The agent's command runner lives until this context ends; end it before the agent goes.
    cancel();
  }
  (void)(*file)->Close();
  return result;
}

base::Error Install(Invocation& inv, const std::vector<std::string>& args) {
  base::FlagSet flags("install");
  std::string* server_url =
      flags.String("server-url", "", "URL de la gateway (https://gateway.exemple.fr)");
  std::string* server_ca = flags.String("server-ca", "", "fichier PEM de la CA serveur à épingler");
  std::string* token_file =
      flags.String("enrollment-token-file", "", "fichier contenant le jeton d'enrollment");
  if (base::Error err = ParseOrExit(flags, args)) return err;
  // All three are required together and checked before any file is read, so an incomplete command
  // line changes nothing on the machine.
  if (server_url->empty() || server_ca->empty() || token_file->empty()) {
    return base::New("--server-url, --server-ca et --enrollment-token-file sont requis");
  }
  base::Result<std::string> pem = config::ReadFile(base::TextPath(*server_ca));
  if (!pem) return pem.error();
  // The CA goes in as the PEM text already read, whereas the token goes in as the path of its
  // file.
  if (base::Error err = service::Install(inv.system, *server_url, *pem, base::TextPath(*token_file),
                                         std::nullopt)) {
    return err;
  }
  config::Paths installed = config::ServicePaths(*inv.system.environment);
  *inv.out << "Service " << base::Quote(kServiceDisplayName) << " installé et démarré.\n"
           << "Journaux : " << installed.LogDir.string() << "\n"
           << "Supprimez maintenant le fichier de jeton " << *token_file << ".\n";
  return {};
}

base::Error Uninstall(Invocation& inv, const std::vector<std::string>&) {
  // Without elevation this process removes nothing itself: it starts the same command word again
  // with elevated rights and returns the outcome of that relaunch.
  if (!inv.system.this_process->IsElevated()) return relaunchElevated(inv, {"uninstall"});
  base::Error err = service::Uninstall(inv.system);
  std::string message = "VELISTO a été désinstallé de ce PC.";
  // Files left for the next restart count as a successful removal. The error becomes an extra
  // sentence, and it is cleared here because both the window and the console branch below test it.
  if (base::Is(err, service::errDeleteOnReboot)) {
    message += "\nLes derniers fichiers seront supprimés au prochain redémarrage.";
    err = base::Error();
  }
  // With no console there is nowhere to print, so the outcome is shown in a box. A failure is
  // still returned after its box, so the caller learns of it too.
  if (!inv.console) {
    if (err) {
      ShowBox(inv, "Échec de la désinstallation : " + err.message(), platform::kMbIconError);
      return err;
    }
    ShowBox(inv, message, platform::kMbIconInformation);
    return {};
  }
  if (err) return err;
  *inv.err << message << "\n";
  return {};
}

// Upgrade and repair share their flags, time limit and report. A failed operation does not cut the
// command short: its error is held back until the report has been completed, written and printed.
base::Error Maintenance(Invocation& inv, bool upgrade, const std::vector<std::string>& args) {
  base::FlagSet flags(upgrade ? "upgrade" : "repair");
  flags.SetOutput(&Discard());
  std::string* expected =
      flags.String("expected-version", core::kVersion, "version exacte du nouvel exécutable");
  base::Duration* timeout =
      flags.Duration("timeout", std::chrono::seconds(90), "délai de connexion après redémarrage");
  std::string* result_file = flags.String("result-file", "", "fichier JSON de résultat protégé");
  if (base::Error err = flags.Parse(args)) return err;
  // Both bounds are accepted: 5s and 5m pass, 4s and 301s are refused before any work starts.
  if (*timeout < std::chrono::seconds(5) || *timeout > std::chrono::minutes(5)) {
    return base::New("--timeout doit être compris entre 5s et 5m");
  }
  inv.system.this_process->LowerPriority();

  // One deadline covers the whole operation, counted from here and not from the restart of the
  // service.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), *timeout);
  service::MaintenanceResult result;
  base::Error op_err = upgrade ? service::Upgrade(inv.system, ctx, *expected, result)
                               : service::Repair(inv.system, ctx, result);
  cancel();
  // The operation may return early with these fields unset. Filling them in gives every report a
  // completion time, in UTC, and a version, here that of the running executable.
  if (result.completed_at.IsZero()) result.completed_at = base::SystemClock().Now().UTC();
  if (result.version.empty()) result.version = core::kVersion;

  base::Result<std::string> text = base::json::MarshalIndent(result, "", "  ");
  if (!text) return base::Join(op_err, text.error());
  base::Error write_err;
  // A failed write is remembered rather than returned, so the report still reaches standard
  // output. The final join then returns this error together with that of the operation.
  if (!result_file->empty())
    write_err = config::WriteFileAtomic(base::TextPath(*result_file), *text);
  *inv.out << *text << "\n";
  return base::Join(op_err, write_err);
}

// A text from the gateway as the terminal may show it: control characters (C0, DEL and C1)
// escaped as \n, \r, \t or \xNN / \u00NN, so that no escape sequence reaches the terminal;
// every other byte unchanged.
std::string ShownOnTerminal(std::string_view text) {
  std::string out;
  // Each pass decodes one character and drops the bytes it took, so multi-byte characters are
  // judged whole. The byte 9B, for example, is the second half of "Û" (C3 9B) and must not be
  // taken for a control character.
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    if (r.rune == '\n') {
      out += "\\n";
    } else if (r.rune == '\r') {
      out += "\\r";
    } else if (r.rune == '\t') {
      out += "\\t";
    } else if (base::IsControl(r.rune)) {
      // An escape character, 0x1B, comes out as the four visible characters \x1b, so "ESC[2J" is
      // displayed as text and does not clear the screen.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.rune));
    } else if (r.rune >= 0x80 && r.rune <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.rune));
    } else {
      // Copies the original bytes instead of encoding the decoded character again, so input that
      // is not valid UTF-8 passes through unaltered.
      out.append(text.substr(0, r.width));
    }
    text.remove_prefix(r.width);
  }
  return out;
}

// Only reads the saved state and prints it, without contacting the gateway or the service. Names
// and identifiers from that state go through ShownOnTerminal; a new field that comes from the
// gateway needs the same treatment.
base::Error Status(Invocation& inv, const std::vector<std::string>& args) {
  base::FlagSet flags("status");
  std::string* data_dir =
      flags.String("data-dir", "", "répertoire de données (défaut : installation service)");
  if (base::Error err = ParseOrExit(flags, args)) return err;
  config::Paths paths = data_dir->empty() ? config::ServicePaths(*inv.system.environment)
                                          : config::NewPaths(base::TextPath(*data_dir));
  base::Result<config::State> state = config::LoadState(paths);
  // A state that cannot be loaded is an answer here, not a failure: the command prints it and
  // succeeds.
  if (!state) {
    *inv.out << "Statut : NON ENRÔLÉ\n";
    return {};
  }
  *inv.out << "VELISTO " << core::kVersion << "\n"
           << "  Machine       : " << ShownOnTerminal(state->display_name) << "\n"
           << "  Client / site : " << ShownOnTerminal(state->organization_name) << " / "
           << ShownOnTerminal(state->site_name) << "\n"
           << "  Statut        : " << ShownOnTerminal(state->status) << "\n"
           << "  Agent ID      : " << ShownOnTerminal(state->agent_id) << "\n"
           << "  Clé           : "
           << (state->key_provider == platform::kPlatformCryptoProvider ? "TPM" : "SOFTWARE_KSP")
           << " (" << ShownOnTerminal(state->key_name) << ")\n";
  return {};
}

base::Error Help(Invocation& inv) {
  // When the form cannot be opened, the user gets a box with the support phone number instead. The
  // command succeeds either way.
  if (!helpdesk::OpenFormInSession(*inv.system.user_interface)) {
    ShowBox(inv,
            std::string("L'assistance VELISTO démarre sur ce PC : réessayez dans un "
                        "instant.\n\nUrgent ? Appelez ORVANE au ") +
                core::kSupportPhone + ".",
            platform::kMbIconInformation);
  }
  return {};
}

int ShowBox(Invocation& inv, const std::string& text, std::uint32_t flags) {
  // The empty window handle means that the box has no owner window.
  return setupui::MessageBox(*inv.system.user_interface, platform::Hwnd{}, kBoxTitle, text, flags);
}

base::Error Child(Invocation& inv, const std::string& word, const std::vector<std::string>& args) {
  // Only the word "tray" selects the icon; any other word passed in is run as the session helper.
  bool tray = word == "tray";
  base::FlagSet flags(word);
  std::string* pipe =
      flags.String("pipe", "", tray ? "canal local service↔icône" : "canal local service↔helper");
  uint64_t* parent = flags.Uint("parent", 0, "PID du service");
  if (base::Error err = ParseOrExit(flags, args)) return err;
  // The PID is parsed as 64 bits and must fit in 32 before the cast below: 4294967296 would
  // otherwise turn into 0. Zero, the default, also stands for a missing flag.
  if (pipe->empty() || *parent < 1 || *parent > 4294967295u) {
    return base::New(tray ? "tray : --pipe et --parent requis"
                          : "session-helper : --pipe et --parent requis");
  }
  auto opened =
      session::OpenHelperPipe(*inv.system.named_pipes, *pipe, static_cast<uint32_t>(*parent));
  if (!opened) return opened.error();
  // Both roles borrow the pipe by reference. It stays owned by the local result, which lives until
  // the role returns.
  if (!tray) return RunSessionHelper(inv.system, **opened);
  const platform::System& sys = inv.system;
  return helpdesk::RunTray({.ui = *sys.user_interface,
                            .gdi = *sys.gdi,
                            .shell = *sys.notification_area,
                            .registry = *sys.registry,
                            .folders = *sys.known_folders,
                            .env = *sys.environment,
                            .process = *sys.this_process},
                           **opened);
}

// Stricter than Child: stray positional arguments are refused, the parent process is validated,
// and every bad parameter gives the same message.
base::Error SecureHelper(Invocation& inv, const std::vector<std::string>& args) {
  base::FlagSet flags("secure-helper");
  flags.SetOutput(&Discard());
  std::string* pipe = flags.String("pipe", "", "canal local réservé au service SYSTEM");
  uint64_t* parent = flags.Uint("parent", 0, "PID du service");
  if (base::Error err = flags.Parse(args)) return err;
  if (pipe->empty() || *parent < 1 || *parent > 4294967295u || flags.NArg() != 0) {
    return base::New("paramètres du module sécurisé invalides");
  }
  uint32_t pid = static_cast<uint32_t>(*parent);
  // The parent is checked before the pipe is opened, so a process that fails the check never gets
  // a connection. The same PID is then passed on to the opening of the pipe.
  if (base::Error err =
          session::ValidateSecureParent(*inv.system.tokens, *inv.system.this_process, pid)) {
    return err;
  }
  auto opened = session::OpenHelperPipe(*inv.system.named_pipes, *pipe, pid);
  if (!opened) return opened.error();
  // The connection takes over the pipe, so the opened result must not be used after this line. The
  // worker borrows the connection, which lives until it returns.
  session::pipeSecureConn conn(std::move(*opened));
  return session::RunSecureWorker(conn, inv.system);
}

int ServiceRole(Invocation& inv) {
  config::Paths paths = config::ServicePaths(*inv.system.environment);
  base::Result<std::shared_ptr<logging::RotatingFile>> file =
      logging::OpenRotating(paths.LogDir, "agent.log");
  if (!file) return 1;  // the service does not start without its log
  // Unlike the run command, the service logs to the file alone, without standard error.
  logging::Logger log =
      logging::New(logging::Level::kInfo, *file).With({logging::Str("mode", "service")});

  auto agent = core::NewAgentGraph(paths, true, log, inv.system);
  service::Handler handler(agent);
  // Control stays in the dispatcher while the service runs. The handler's abandoned state is
  // therefore read only after this call has returned.
  base::Error err = inv.system.service_dispatcher->Run(kServiceName, handler);
  if (err) log.Error("service arrêté sur erreur", {logging::Err(err)});
  // Worked out before the abandoned case because both ways out use it: 1 if the dispatcher
  // returned an error, otherwise 0.
  int code = err ? 1 : 0;
  if (handler.Abandoned()) {
    // Run is still going on a thread of its own and still uses the agent, its logger and its
    // log file: end the process here, without running a single destructor. The service has
    // already been reported stopped, and the log file needs no flush (every record is one
    // write to the file).
    std::_Exit(code);
  }
  // This reference to the agent is given up before the log file is closed, since the agent was
  // built with a logger that writes to that file.
  agent.reset();
  (void)(*file)->Close();
  return code;
}

}  // namespace vls::cmd
