/*
 * Builds the whole help text as one string and leaves printing to the caller. The version, default
 * port, channel names, target names and file paths are filled in from shared constants and the
 * given paths, so they follow changes made there. The flags, the port range and the example links
 * are plain text and must be edited here by hand when the command line changes.
 */
#include "app/usage.h"

#include "common/build_info.h"
#include "common/joined.h"
#include "common/link_names.h"

namespace quillmere::app {

std::string usage_text(const settings::Paths& paths) {
  // The built-in default, not the port in force: no settings are read here, so the text can be
  // made without loading the settings file.
  const std::string port = std::to_string(common::DEFAULT_PORT);
  // Adjacent literals join before any + is applied, so a + is needed only around the inserted
  // values. The note "(the focused window)" comes right after the joined targets and so reads as
  // describing the last name in BROKER_TARGETS; reordering that list would attach it to another
  // target.
  return "Quillmere Connector " + std::string(common::VERSION) +
         ": types the tickers you pick in the Quillmere web app into your trading application.\n"
         "\n"
         "Usage:\n"
         "  quillmere-connector                 run the link server until Ctrl+C (the web app connects to it)\n"
         "  quillmere-connector \"quillmere://link/<SYMBOL>?channel=<channel>\"\n"
         "                                      type one symbol into the application the channel is routed to\n"
         "  quillmere-connector <flag>\n"
         "\n"
         "Flags (the first one of this list that is given decides):\n"
         "  --version              print the version\n"
         "  --self-check           print a JSON report of this installation, for support\n"
         "  --init-config          rewrite the settings file with every setting present\n"
         "                         (an unreadable file is kept as .bak first)\n"
         "  --register-protocol    Windows: make quillmere:// links open this program\n"
         "  --unregister-protocol  Windows: undo --register-protocol\n"
         "  -h, --help             print this text\n"
         "  --doctor               check this computer and say what to fix (status 0 when all is well)\n"
         "\n"
         "The link server listens on 127.0.0.1, port " + port +
         " unless the settings' \"port\" or the environment\n"
         "variable QUILLMERE_CONNECTOR_PORT (1025 to 65535) says otherwise.\n"
         "\n"
         "Links: the channel is one of " + common::joined(common::LINK_CHANNELS) +
         "\n"
         "(default when none is given). \"channel_routing\" in the settings file names the target of each\n"
         "channel; all but default are \"off\" until you route them, e.g. \"red\": \"tradingview\".\n"
         "Targets: " + common::joined(common::BROKER_TARGETS) + " (the focused window).\n"
         "\n"
         "Files:\n"
         "  settings  " + paths.CONFIG_PATH + "  (created on first start; edit it, then restart)\n"
         "  log       " + paths.LOG_PATH + "\n";
}

}  // namespace quillmere::app
