/*
 * Pins down what ParseCommandParams accepts, the record it produces and the exact French message
 * of each refusal. Most tests are tables of cases handed to RunCases, which compares either the
 * record or the message; List and Mac build the longer JSON inputs. Rows with two mistakes fix the
 * order of the checks, since only the first one found is reported. The last test goes the other
 * way and fixes how the records are written as JSON, on which a round trip through the parser
 * depends.
 */
#include "shared/protocol/command_params.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_errors.hpp"
#include "shared/protocol/text_for_tests.hpp"

namespace vls::protocol {
namespace {

// A JSON array of `n` strings made by `item(i)`.
template <typename F>
std::string List(std::size_t n, F item) {
  // Items are pasted between quotes without escaping, so they must not contain quotes or
  // backslashes. `item` has to return a std::string, because the `+` before it starts from a plain
  // literal. List(2, Mac) gives ["02:00:00:00:00:01","02:00:00:00:00:11"], and n = 0 gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + item(i) + "\"";
  return out + "]";
}

// Only the tens digit of the last pair changes, so the addresses differ for i from 0 to 9 and
// repeat from 10 on: Mac(3) is 02:00:00:00:00:31. They are already in the normalised form, so the
// same call serves as input and as expected value.
std::string Mac(std::size_t i) {
  return "02:00:00:00:00:" + std::string(1, "0123456789"[i % 10]) + "1";
}

// The error text also selects the kind of case, so a refusal with an empty message cannot be
// described here.
struct Case {
  std::string_view type;
  std::string params;
  std::string error;        // empty: accepted
  CommandParams want = {};  // compared when accepted
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Cut to 120 bytes because some inputs are over 16,000 bytes long and would flood the failure
    // output.
    const std::string label = std::string(c.type) + " " + c.params.substr(0, 120);
    base::Result<CommandParams> got = ParseCommandParams(c.type, c.params);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the next line reads the record, which exists only on
      // success. A failed ASSERT leaves RunCases, so the remaining rows of that table are not run.
      ASSERT_TRUE(got) << label << ": " << got.error().message();
      EXPECT_TRUE(*got == c.want) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message(), c.error) << label;
    }
  }
}

// The checks run in this order: length and encoding of the text, then the type, then the JSON. An
// unknown type with 16,385 bytes is therefore refused for its length, and an empty type with an
// empty text for its type. Invalid UTF-8 shares the message of the length check.
TEST(ParseCommandParams, TextTypeAndDecoding) {
  // Exactly the largest size allowed: 2 bytes of JSON and kMaxParamsBytes - 2 spaces.
  const std::string padded_max = "{}" + std::string(kMaxParamsBytes - 2, ' ');
  // An empty text, blanks and null all count as an object without members. Only the first JSON
  // value is read, so whatever follows it is ignored, even if it is not JSON. The truncated object
  // {"delay_seconds":90, is 20 bytes long, which is the offset its message reports. The two scan
  // types take no member but still decode the text, so an unknown member or a number is refused.
  RunCases({
      {kCommandReboot, std::string(16385, ' '), "paramètres trop longs"},
      {"NO_SUCH_COMMAND", "{}" + std::string(16383, ' '), "paramètres trop longs"},
      {kCommandReboot, "{\"message\":\"\xff\"}", "paramètres trop longs"},
      {kCommandReboot, padded_max, "", RebootParams{60, "", false}},
      {"NO_SUCH_COMMAND", "{}", "commande inconnue"},
      {"reboot", R"({"delay_seconds":60})", "commande inconnue"},
      {"", "", "commande inconnue"},
      {kCommandReboot, "", "", RebootParams{60, "", false}},
      {kCommandReboot, " \r\n\t", "", RebootParams{60, "", false}},
      {kCommandReboot, "null", "", RebootParams{60, "", false}},
      {kCommandReboot, R"({"delay":90})", R"(paramètres illisibles : json: unknown field "delay")"},
      {kCommandReboot, R"({"DELAY_SECONDS":90})", "", RebootParams{90, "", false}},
      {kCommandReboot, R"({"delay_seconds":90} {"delay_seconds":5} garbage)", "",
       RebootParams{90, "", false}},
      {kCommandReboot, R"({"delay_seconds":90,)",
       "paramètres illisibles : json: incomplete JSON at offset 20"},
      {kCommandReboot, "[]",
       "paramètres illisibles : json: cannot unmarshal array into value of type RebootParams"},
      {kCommandReboot, R"({"delay_seconds":1.5})",
       "paramètres illisibles : json: cannot unmarshal number 1.5 into field "
       "RebootParams.delay_seconds of type int64"},
      {kCommandReboot, R"({"delay_seconds":"90"})",
       "paramètres illisibles : json: cannot unmarshal string into field "
       "RebootParams.delay_seconds of type int64"},
      {kCommandReboot, R"({"no_postpone":1})",
       "paramètres illisibles : json: cannot unmarshal number into field "
       "RebootParams.no_postpone of type bool"},
      {kCommandWindowsUpdateScan, "{}", "", std::monostate{}},
      {kCommandSoftwareUpdatesScan, "", "", std::monostate{}},
      {kCommandWindowsUpdateScan, "{} et la suite n'est pas lue", "", std::monostate{}},
      {kCommandSoftwareUpdatesScan, R"({"full":true})",
       R"(paramètres illisibles : json: unknown field "full")"},
      {kCommandWindowsUpdateScan, "5",
       "paramètres illisibles : json: cannot unmarshal number into value of type NoParams"},
  });
}

TEST(ParseCommandParams, DecodingErrorStaysWrapped) {
  // The message seen by the user has a French prefix, but the JSON error must stay reachable
  // underneath, so that a caller can tell an unknown member from other failures without comparing
  // texts.
  base::Result<CommandParams> got = ParseCommandParams(kCommandReboot, R"({"delay":1})");
  ASSERT_FALSE(got);
  const auto* unknown = base::As<base::json::UnknownFieldError>(got.error());
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->name(), "delay");
}

TEST(ParseCommandParams, Reboot) {
  // Both bounds are included: 30 and 3600 pass, 29 and 3601 do not. A missing delay or 0 means the
  // default of 60, while -1 is an error and is not replaced.
  const std::string delay_err = "préavis entre 30 secondes et 1 heure";
  const std::string message_err = "message de préavis invalide (200 caractères)";
  RunCases({
      {kCommandReboot, "{}", "", RebootParams{60, "", false}},
      {kCommandReboot, R"({"delay_seconds":29})", delay_err},
      {kCommandReboot, R"({"delay_seconds":-1})", delay_err},
      {kCommandReboot, R"({"delay_seconds":30})", "", RebootParams{30, "", false}},
      {kCommandReboot, R"({"delay_seconds":3600})", "", RebootParams{3600, "", false}},
      {kCommandReboot, R"({"delay_seconds":3601})", delay_err},
      {kCommandReboot, R"({"delay_seconds":0,"message":"  Mise à jour  ","no_postpone":true})", "",
       RebootParams{60, "Mise à jour", true}},
      {kCommandReboot, R"({"message":")" + Repeat("é", 200) + R"("})", "",
       RebootParams{60, Repeat("é", 200), false}},
      {kCommandReboot, R"({"message":" )" + Repeat("é", 200) + R"(\n"})", "",
       RebootParams{60, Repeat("é", 200), false}},
      {kCommandReboot, R"({"message":")" + Repeat("é", 201) + R"("})", message_err},
      {kCommandReboot, R"({"message":"ligne 1\nligne 2"})", message_err},
      {kCommandReboot, R"({"message":"a\u007fb"})", message_err},
      // C1 characters are not control characters for command parameters.
      {kCommandReboot, R"({"message":"a\u0085b"})", "", RebootParams{60, "a\u0085b", false}},
      // The delay is checked before the message.
      {kCommandReboot, R"({"delay_seconds":5,"message":"a\tb"})", delay_err},
  });
}

TEST(ParseCommandParams, RunScript) {
  // The checks go shell, script, timeout. "bash" with an empty script reports the shell, and an
  // empty script with a timeout of -1 reports the script.
  const std::string shell_err = "interpréteur inconnu (powershell, cmd ou sh)";
  const std::string script_err = "script vide ou trop long (12 Ko au plus)";
  const std::string timeout_err = "durée maximale entre 10 secondes et 30 minutes";
  // Exactly at the limit. The row that has x" after this text adds byte 12,289 and is refused.
  const std::string max_script = Repeat("x", 12288);
  // Shell names must match exactly, case included. The script is kept byte for byte, as "
  // dir\r\n" shows, yet one made only of white space counts as empty, and a NUL is refused with
  // the same message. A missing timeout becomes 300 seconds.
  RunCases({
      {kCommandRunScript, R"({"shell":"powershell","script":"Get-Date"})", "",
       ScriptParams{"powershell", "Get-Date", 300}},
      {kCommandRunScript, R"({"shell":"cmd","script":"  dir\r\n","timeout_seconds":10})", "",
       ScriptParams{"cmd", "  dir\r\n", 10}},
      {kCommandRunScript, R"({"shell":"sh","script":"ls","timeout_seconds":1800})", "",
       ScriptParams{"sh", "ls", 1800}},
      {kCommandRunScript, R"({"shell":"PowerShell","script":"Get-Date"})", shell_err},
      {kCommandRunScript, R"({"script":"Get-Date"})", shell_err},
      {kCommandRunScript, R"({"shell":"bash","script":""})", shell_err},
      {kCommandRunScript, R"({"shell":"cmd"})", script_err},
      {kCommandRunScript, R"({"shell":"cmd","script":" \n\t "})", script_err},
      {kCommandRunScript, R"({"shell":"cmd","script":"dir\u0000"})", script_err},
      {kCommandRunScript, R"({"shell":"cmd","script":")" + max_script + R"("})", "",
       ScriptParams{"cmd", max_script, 300}},
      {kCommandRunScript, R"({"shell":"cmd","script":")" + max_script + R"(x"})", script_err},
      // 12,288 bytes, not characters: 6,145 two-byte characters are too many.
      {kCommandRunScript, R"({"shell":"cmd","script":")" + Repeat("é", 6145) + R"("})", script_err},
      {kCommandRunScript, R"({"shell":"cmd","script":"dir","timeout_seconds":1801})", timeout_err},
      {kCommandRunScript, R"({"shell":"cmd","script":"dir","timeout_seconds":9})", timeout_err},
      {kCommandRunScript, R"({"shell":"cmd","script":"dir","timeout_seconds":-300})", timeout_err},
      {kCommandRunScript, R"({"shell":"cmd","script":"","timeout_seconds":-1})", script_err},
  });
}

TEST(ParseCommandParams, WakeOnLan) {
  const std::string count_err = "1 à 8 adresses matérielles";
  // Each address is trimmed, put in upper case and given colons before it is checked, but the
  // message quotes it as it was sent, with its spaces and with a tab shown as \t. The all-zero and
  // all-FF addresses are refused although they fit the pattern of ValidHardwareAddress, so the
  // parser has a rule of its own for them. The target is not trimmed, and its limit of 200 counts
  // characters: 200 "ü" are 400 bytes.
  RunCases({
      {kCommandWakeOnLan, R"({"macs":[" aa-bb-cc-dd-ee-ff "]})", "",
       WakeParams{{"AA:BB:CC:DD:EE:FF"}, ""}},
      {kCommandWakeOnLan, R"({"macs":["00:11:22:33:44:55","0a-1b-2c-3d-4e-5f"],"target":" PC "})",
       "", WakeParams{{"00:11:22:33:44:55", "0A:1B:2C:3D:4E:5F"}, " PC "}},
      {kCommandWakeOnLan, R"({"macs":["ff-ff-ff-ff-ff-ff"]})",
       R"(adresse matérielle invalide : "ff-ff-ff-ff-ff-ff")"},
      {kCommandWakeOnLan, R"({"macs":["00:00:00:00:00:00"]})",
       R"(adresse matérielle invalide : "00:00:00:00:00:00")"},
      {kCommandWakeOnLan, R"({"macs":["00:11:22:33:44:55"," aabbccddeeff\t"]})",
       R"(adresse matérielle invalide : " aabbccddeeff\t")"},
      {kCommandWakeOnLan, R"({"macs":["00:11:22:33:44"]})",
       R"(adresse matérielle invalide : "00:11:22:33:44")"},
      {kCommandWakeOnLan, R"({"macs":["00:11:22:33:44:5G"]})",
       R"(adresse matérielle invalide : "00:11:22:33:44:5G")"},
      {kCommandWakeOnLan, R"({"macs":["00:11:22:33:44:55:66"]})",
       R"(adresse matérielle invalide : "00:11:22:33:44:55:66")"},
      {kCommandWakeOnLan, R"({"macs":["00.11.22.33.44.55"]})",
       R"(adresse matérielle invalide : "00.11.22.33.44.55")"},
      {kCommandWakeOnLan, "{}", count_err},
      {kCommandWakeOnLan, R"({"macs":[]})", count_err},
      {kCommandWakeOnLan, R"({"macs":null})", count_err},
      {kCommandWakeOnLan, R"({"macs":)" + List(9, Mac) + "}", count_err},
      {kCommandWakeOnLan, R"({"macs":)" + List(8, Mac) + "}", "",
       WakeParams{{Mac(0), Mac(1), Mac(2), Mac(3), Mac(4), Mac(5), Mac(6), Mac(7)}, ""}},
      {kCommandWakeOnLan,
       R"({"macs":[")" + Mac(0) + R"("],"target":")" + Repeat("ü", 200) + R"("})", "",
       WakeParams{{Mac(0)}, Repeat("ü", 200)}},
      {kCommandWakeOnLan,
       R"({"macs":[")" + Mac(0) + R"("],"target":")" + Repeat("ü", 201) + R"("})",
       "nom du poste invalide"},
      {kCommandWakeOnLan, R"({"macs":[")" + Mac(0) + R"("],"target":"PC\r"})",
       "nom du poste invalide"},
  });
}

TEST(ParseCommandParams, SoftwareUpdate) {
  // Identifiers are trimmed, then duplicates are dropped without regard to case, keeping the first
  // spelling. The limit applies to the list as sent: 51 copies of one identifier are refused,
  // while 50 copies pass and leave a single entry. An empty or missing list is valid. The message
  // quotes the trimmed identifier, "bad id", unlike the messages for hardware addresses and
  // updates, which quote the raw text.
  RunCases({
      {kCommandSoftwareUpdate,
       R"({"package_ids":["Mozilla.Firefox"," mozilla.firefox ","7zip.7zip"]})", "",
       SoftwareUpdateParams{{"Mozilla.Firefox", "7zip.7zip"}}},
      {kCommandSoftwareUpdate, "{}", "", SoftwareUpdateParams{}},
      {kCommandSoftwareUpdate, R"({"package_ids":[]})", "", SoftwareUpdateParams{}},
      {kCommandSoftwareUpdate,
       R"({"package_ids":)" + List(51, [](std::size_t) { return std::string("Same.Id"); }) + "}",
       "50 logiciels au plus"},
      {kCommandSoftwareUpdate,
       R"({"package_ids":)" + List(50, [](std::size_t) { return std::string("Same.Id"); }) + "}",
       "", SoftwareUpdateParams{{"Same.Id"}}},
      {kCommandSoftwareUpdate, R"({"package_ids":["Good.One"," bad id "]})",
       R"(identifiant de logiciel invalide : "bad id")"},
      {kCommandSoftwareUpdate, R"({"package_ids":[".Leading.Dot"]})",
       R"(identifiant de logiciel invalide : ".Leading.Dot")"},
      {kCommandSoftwareUpdate, R"({"package_ids":["  "]})",
       R"(identifiant de logiciel invalide : "")"},
      {kCommandSoftwareUpdate, R"({"package_ids":["a+b_c-d.E9"]})", "",
       SoftwareUpdateParams{{"a+b_c-d.E9"}}},
  });
}

TEST(ParseCommandParams, SoftwareInstall) {
  const std::string id_err = "identifiant de logiciel invalide (ex. : Google.Chrome)";
  const std::string name_err = "nom du logiciel invalide";
  // Both members are trimmed, and the name may be missing. The identifier is checked first: when
  // both are wrong, the last row expects id_err.
  RunCases({
      {kCommandSoftwareInstall, R"({"package_id":" Google.Chrome ","name":" Chrome "})", "",
       SoftwareInstallParams{"Google.Chrome", "Chrome"}},
      {kCommandSoftwareInstall, R"({"package_id":"Google.Chrome"})", "",
       SoftwareInstallParams{"Google.Chrome", ""}},
      {kCommandSoftwareInstall, R"({"name":"Chrome"})", id_err},
      {kCommandSoftwareInstall, R"({"package_id":"Google Chrome"})", id_err},
      {kCommandSoftwareInstall,
       R"({"package_id":"Google.Chrome","name":")" + Repeat("n", 201) + R"("})", name_err},
      {kCommandSoftwareInstall, R"({"package_id":"Google.Chrome","name":"a\u001fb"})", name_err},
      {kCommandSoftwareInstall, R"({"package_id":"bad id","name":"a\u001fb"})", id_err},
  });
}

TEST(ParseCommandParams, SoftwareUninstall) {
  const std::string key_err = "logiciel inconnu";
  const std::string name_err = "nom du logiciel invalide";
  const std::string product = "{23170F69-40C1-2702-2201-000001000000}";
  // The key is taken as sent, so one leading space makes it invalid, whereas the name is trimmed
  // and must not end up empty. The key limit leaves out the "64:" prefix and counts characters:
  // 255 "é" pass although they take 510 bytes. The row with "(x64 fr)" needs the R"j( delimiter,
  // because its )" would end a plain raw string early.
  RunCases({
      {kCommandSoftwareUninstall, R"({"key":"64:)" + product + R"(","name":"  7-Zip  "})", "",
       SoftwareUninstallParams{"64:" + product, "7-Zip"}},
      {kCommandSoftwareUninstall, R"j({"key":"32:Mozilla Firefox 120.0 (x64 fr)","name":"F"})j", "",
       SoftwareUninstallParams{"32:Mozilla Firefox 120.0 (x64 fr)", "F"}},
      {kCommandSoftwareUninstall, R"({"key":"64:)" + Repeat("é", 255) + R"(","name":"F"})", "",
       SoftwareUninstallParams{"64:" + Repeat("é", 255), "F"}},
      {kCommandSoftwareUninstall, R"({"key":"64:)" + Repeat("é", 256) + R"(","name":"F"})",
       key_err},
      {kCommandSoftwareUninstall, R"({"key":"64:Soft\\Ware","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":"64:Soft/Ware","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":"64:Soft\u007fWare","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":"16:Software","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":"64:","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":" 64:Software","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":"64Software","name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"name":"F"})", key_err},
      {kCommandSoftwareUninstall, R"({"key":"64:Software","name":"   "})", name_err},
      {kCommandSoftwareUninstall, R"({"key":"64:Software","name":")" + Repeat("n", 300) + R"("})",
       "", SoftwareUninstallParams{"64:Software", Repeat("n", 300)}},
      {kCommandSoftwareUninstall, R"({"key":"64:Software","name":")" + Repeat("n", 301) + R"("})",
       name_err},
      // The key is checked before the name.
      {kCommandSoftwareUninstall, R"({"key":"64:","name":""})", key_err},
  });
}

TEST(ParseCommandParams, WindowsUpdateInstall) {
  const std::string reboot_err = "choix de redémarrage inconnu";
  // References are trimmed and put in upper case before the check, so " kb5034441 " becomes
  // "KB5034441", but a refusal quotes the text as sent. The reboot choice gets no such help:
  // "IF_NEEDED" is unknown, and only a missing choice becomes "never".
  RunCases({
      {kCommandWindowsUpdateInstall, "{}", "", UpdateInstallParams{{}, "never"}},
      {kCommandWindowsUpdateInstall, R"({"kbs":[" kb5034441 "],"reboot":"if_needed"})", "",
       UpdateInstallParams{{"KB5034441"}, "if_needed"}},
      {kCommandWindowsUpdateInstall, R"({"kbs":["KB123456","kb12345678"],"reboot":"never"})", "",
       UpdateInstallParams{{"KB123456", "KB12345678"}, "never"}},
      {kCommandWindowsUpdateInstall, R"({"kbs":[" kb12345 "]})",
       R"(référence de mise à jour invalide : " kb12345 ")"},
      {kCommandWindowsUpdateInstall, R"({"kbs":["KB123456789"]})",
       R"(référence de mise à jour invalide : "KB123456789")"},
      {kCommandWindowsUpdateInstall, R"({"kbs":["5034441"]})",
       R"(référence de mise à jour invalide : "5034441")"},
      {kCommandWindowsUpdateInstall, R"({"reboot":"always"})", reboot_err},
      {kCommandWindowsUpdateInstall, R"({"reboot":"IF_NEEDED"})", reboot_err},
      {kCommandWindowsUpdateInstall,
       R"({"kbs":)" + List(51, [](std::size_t) { return std::string("KB5034441"); }) + "}",
       "50 mises à jour au plus"},
      // The reboot choice is checked before the list.
      {kCommandWindowsUpdateInstall,
       R"({"reboot":"always","kbs":)" + List(51, [](std::size_t) { return std::string("x"); }) +
           "}",
       reboot_err},
  });
}

// Encoding applies no limits and fills in no defaults: a ScriptParams with an empty script and a
// timeout of 0 is written as it stands.
TEST(CommandParams, EncodeWithTheirOmitRules) {
  EXPECT_EQ(base::json::Marshal(RebootParams{60, "", false}).value(), R"({"delay_seconds":60})");
  EXPECT_EQ(base::json::Marshal(RebootParams{90, "m", true}).value(),
            R"({"delay_seconds":90,"message":"m","no_postpone":true})");
  EXPECT_EQ(base::json::Marshal(ScriptParams{"cmd", "", 0}).value(),
            R"({"shell":"cmd","script":"","timeout_seconds":0})");
  EXPECT_EQ(base::json::Marshal(WakeParams{{"AA:BB:CC:DD:EE:FF"}, ""}).value(),
            R"({"macs":["AA:BB:CC:DD:EE:FF"]})");
  // An empty address list is still written, and as [] rather than null, while an empty package
  // list is left out altogether.
  EXPECT_EQ(base::json::Marshal(WakeParams{}).value(), R"({"macs":[]})");
  EXPECT_EQ(base::json::Marshal(SoftwareUpdateParams{}).value(), "{}");
  EXPECT_EQ(base::json::Marshal(SoftwareInstallParams{"A.B", ""}).value(),
            R"({"package_id":"A.B"})");
  // The uninstall name is written even when empty, unlike the install name above.
  EXPECT_EQ(base::json::Marshal(SoftwareUninstallParams{"64:x", ""}).value(),
            R"({"key":"64:x","name":""})");
  EXPECT_EQ(base::json::Marshal(UpdateInstallParams{{}, "never"}).value(), R"({"reboot":"never"})");
}

}  // namespace
}  // namespace vls::protocol
