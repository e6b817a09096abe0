/*
 * Builds the texts that the user sees in the console around a start: the banner, the notice that a
 * connector already holds the port, and the advice when another program does. The functions that
 * build text only join strings from their arguments and build constants; just _print_banner
 * writes, through the log it is given.
 */
#include "app/banner.h"

#include "common/build_info.h"

namespace quillmere::app {

std::string banner_text(int port, bool first_run, const settings::Paths& paths) {
  const std::string port_text = std::to_string(port);
  std::string text = "\n";
  text += "Quillmere Connector v" + std::string(common::VERSION) + " is RUNNING. Keep this window open.\n";
  text += "\n";
  text += "Next (one time):\n";
  text += "  1. Open " + std::string(common::WEB_APP_URL) + " in Chrome, Edge, Brave or Firefox.\n";
  text += "     (Safari cannot reach apps on your computer. Use another browser.)\n";
  text += "  2. Settings -> Preferences -> Open tickers in: pick your trading app.\n";
  text += "  3. Click \"Test connection\". It should say \"Connected\".\n";
  text += "     If the browser asks to allow access to apps/devices, click Allow.\n";
  text += "\n";
  text += "Is it running? Open http://127.0.0.1:" + port_text + " in your browser.\n";
  text += "\n";
  text += "This computer: port " + port_text + ". Stop with Ctrl+C or by closing this window.\n";
  text += "Config: " + paths.CONFIG_PATH + "    Log: " + paths.LOG_PATH + "\n";
  // Follows the Config line, so "your config file" refers to the path printed just above it.
  if (first_run) text += "First run: your config file was just created. Nothing else to install.\n";
  text += "\n";
  return text;
}

void _print_banner(int port, bool first_run, const settings::Paths& paths, settings::FileLog& console) {
  console.show(banner_text(port, first_run, paths));
}

std::string already_running_message(int port) {
  return "\nThe Quillmere Connector is ALREADY running on port " + std::to_string(port) +
         " (another window).\nNothing to do: use that one. You can close this window.\n";
}

// The error goes inside the parentheses as given, so it should be short and without line breaks.
std::string could_not_start_message(int port, const std::string& error, const std::string& config_path) {
  return "\nCould not start: port " + std::to_string(port) + " on this computer is in use by another program (" +
         error + ").\nFix: set a different \"port\" in " + config_path +
         ", restart the connector, and enter the same port in\n"
         "Quillmere -> Settings -> Open tickers in -> Advanced -> Connector port.\n";
}

}  // namespace quillmere::app
