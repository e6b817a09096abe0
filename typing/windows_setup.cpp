/*
 * Turns what the system reports into passed or failed checks, a failed one carrying advice for the
 * user. One check asks the keyboard layout for a key for each symbol character. The other finds a
 * target's window and its reach with the same functions the typing code calls, so both judge a
 * window alike. No key is sent and no result is kept: each call asks the system again.
 */
#include "typing/windows_setup.h"

#include <string_view>

#include "common/quoted.h"
#include "typing/windows_targets.h"

namespace quillmere::typing {
namespace {

// VkKeyScanW's Ctrl and Alt bits: Ctrl+Alt is AltGr. Typing presses Shift only, so such a key would
// give another character.
constexpr std::uint16_t CTRL_OR_ALT_BITS = 0x600;

// Joins the quoted characters as a phrase: one stands alone, two give "A and B", three give "A, B
// and C".
std::string listed(const std::vector<std::string>& characters) {
  std::string text;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (i > 0) text += i + 1 == characters.size() ? " and " : ", ";
    text += common::quoted(characters[i]);
  }
  return text;
}

constexpr const char* LAYOUT_FIX =
    "switch to a keyboard layout that has them, such as English (United States), with Win+Space before you "
    "trade; add one in Settings -> Time & language -> Language & region";

class WindowsSetupProbe final : public SetupProbe {
 public:
  WindowsSetupProbe(const WindowsApi& api, SetupPlace place) : api_(api), place_(std::move(place)) {}

  std::vector<SetupCheck> system_checks() override { return {layout_check()}; }

  std::optional<SetupCheck> target_check(const std::string& lead, const std::string& target,
                                         const dispatch::TargetMatch& match) override {
    // Typing skips the window search under the same condition, so there is no particular window to
    // look for here.
    if (match.titles.empty() && match.executables.empty()) {
      return passed_check(lead + ", which types into whichever window has the focus");
    }
    std::string title;
    const std::optional<WindowHandle> window = _find_target_window(api_, match.titles, match.executables, &title);
    if (!window) {
      return failed_check(lead + ": no window matching " + common::quoted(match.titles) + " / " +
                              common::quoted(match.executables) + " is open",
                          open_the_target_fix(target, place_.config_path));
    }
    const std::string found = lead + ": its window " + common::quoted(title);
    switch (_window_reach(api_, *window)) {
      case WindowReach::above_us:
        return failed_check(found + " belongs to an application that runs as administrator, so Windows drops "
                                    "the keys the connector sends it",
                            "start the connector as administrator too (right-click it -> Run as administrator), "
                            "or start that application without administrator rights");
      // Unknown reach passes with a note, because typing refuses only a window that is above_us
      // and would go ahead here.
      case WindowReach::not_examined:
        return passed_check(found + " is open (whether it runs as administrator could not be read)");
      case WindowReach::reachable:
        break;
    }
    return passed_check(found + " is open");
  }

 private:
  SetupCheck layout_check() const {
    std::vector<std::string> missing;
    std::vector<std::string> needs_altgr;
    for (const char character : std::string_view(SYMBOL_CHARACTERS)) {
      const auto scan = static_cast<std::uint16_t>(api_.vk_key_scan(static_cast<char16_t>(character)));
      // Tested before the modifier bits: VkKeyScanW's "no key" result has all bits set and would
      // otherwise count as AltGr. A scan of 0x0132 (Shift) passes both tests, while 0x0632 lands
      // in needs_altgr.
      if (scan == NO_KEY_FOR_CHARACTER) {
        missing.emplace_back(1, character);
      } else if ((scan & CTRL_OR_ALT_BITS) != 0) {
        needs_altgr.emplace_back(1, character);
      }
    }
    if (missing.empty() && needs_altgr.empty()) {
      return passed_check("the keyboard layout has a key for every character of a symbol (A-Z, 0-9, . - / :)");
    }
    std::string text = "the keyboard layout";
    if (!missing.empty()) {
      text += " has no key for " + listed(missing) + ", so symbols with " +
              (missing.size() == 1 ? "it" : "them") + " fail with unmappable_char";
    }
    if (!needs_altgr.empty()) {
      // Either list may be empty, so ", and" appears only when the missing-key clause comes before
      // this one.
      text += std::string(missing.empty() ? "" : ", and") + " types " + listed(needs_altgr) +
              " only with AltGr or Ctrl, which the connector does not press, so another character would arrive";
    }
    return failed_check(text, LAYOUT_FIX);
  }

  // Held by reference: the table must outlive the probe, which for the Windows backend is its own
  // member.
  const WindowsApi& api_;
  SetupPlace place_;
};

}  // namespace

std::unique_ptr<SetupProbe> windows_setup_probe(const WindowsApi& api, const SetupPlace& place) {
  return std::make_unique<WindowsSetupProbe>(api, place);
}

}  // namespace quillmere::typing
