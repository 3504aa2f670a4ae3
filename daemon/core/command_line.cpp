/*
 * Turns the daemon's arguments into a DaemonCommandLine and supplies the version and usage texts.
 * parse_command_line reports any argument it does not accept as an error that names it, after its
 * control characters are stripped.
 */
#include "daemon/core/command_line.h"

#include "common/text/text.h"
#include "common/version/version.h"

namespace lumenfold::core {

Result<DaemonCommandLine> parse_command_line(const std::vector<std::string_view>& args) {
    // No arguments means run, with the default fields.
    if (args.empty()) return DaemonCommandLine{};
    const std::string_view first = args.front();
    // Printed back in the error: stripped, so an argument cannot carry escape sequences.
    const auto unexpected = [](std::string_view arg) { return fail("unexpected argument '" + text::strip_control_characters(arg) + "'"); };
    // install is the only action that takes a further argument, so it is checked before the
    // single-argument rule.
    if (first == "install") {
        if (args.size() == 1) return DaemonCommandLine{.action = DaemonAction::install};
        if (args.size() == 2 && args[1] == "--no-start") return DaemonCommandLine{.action = DaemonAction::install, .start_after_install = false};
        // Reached only with at least two arguments. If the second is --no-start, a third must
        // exist: "install --no-start x" names 'x', and "install foo" names 'foo'.
        return unexpected(args[1] == "--no-start" ? args[2] : args[1]);
    }
    // Every other action stands alone, so "daemon x" names 'x'.
    if (args.size() > 1) return unexpected(args[1]);
    if (first == "daemon") return DaemonCommandLine{};
    if (first == "--version") return DaemonCommandLine{.action = DaemonAction::version};
    if (first == "--help") return DaemonCommandLine{.action = DaemonAction::help};
    return unexpected(first);
}

// Built from the version compiled into this build.
std::string version_line() { return "lumenfold-daemon " + std::string(version::build_version()); }

std::string usage_text() {
    return "Usage: lumenfold-daemon [daemon | --version | --help | install [--no-start]]\n"
           "\n"
           "  (no argument), daemon   run the LumenFold host daemon until Ctrl-C or SIGTERM\n"
           "  --version               print the version and exit\n"
           "  --help                  print this text and exit\n"
           "  install [--no-start]    install or refresh this account's systemd user service\n"
           "                          (lumenfold.service), which starts the daemon image that the\n"
           "                          data directory's \"current\" link names (made to name this\n"
           "                          program when it is missing), then (re)start it unless\n"
           "                          --no-start is given\n"
           "\n"
           "The daemon reads its settings from ~/.config/lumenfold/config.json; SPDLOG_LEVEL sets\n"
           "its log filter. The control shell is `lumenfold`.\n";
}

}  // namespace lumenfold::core
