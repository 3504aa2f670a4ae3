/*
 * Runs the interactive console on libedit. A LineEditor installs the SIGINT handler and creates
 * the editor and its history. run_interactive_shell loads the history file, reads trimmed lines
 * and hands each to handle_command until exit, quit, Ctrl-C, end of input or a read error. The
 * history is saved after the loop, while the local LineEditor still exists; its destructor then
 * frees the editor and restores the previous SIGINT handler.
 */
#include "cli/shell/interactive.h"

#include <histedit.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/shell/dispatch.h"
#include "cli/shell/style.h"
#include "cli/shell/user_home.h"
#include "common/session/user_files.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

// Set only by the signal handler and cleared before each read; volatile sig_atomic_t makes the
// write from the handler well defined.
volatile std::sig_atomic_t g_interrupted = 0;

// Only raises the flag; read() decides what the interruption means.
void on_interrupt(int) { g_interrupted = 1; }

// libedit needs the colour codes marked as non-printing (between \1 markers) to place the cursor.
const char* prompt(EditLine*) {
    // Built once on first use; the static string keeps the returned pointer valid for libedit for
    // the rest of the program.
    static const std::string text = std::string("\1") + std::string(style::kCyan) + "\1lumenfold>\1" + std::string(style::kReset) + "\1 ";
    return text.c_str();
}

// Printed once, in cyan, when the shell opens.
constexpr const char* kBanner =
    " _                               _____     _     _\n"
    "| |   _   _ _ __ ___   ___ _ __ |  ___|__ | | __| |\n"
    "| |  | | | | '_ ` _ \\ / _ \\ '_ \\| |_ / _ \\| |/ _` |\n"
    "| |__| |_| | | | | | |  __/ | | |  _| (_) | | (_| |\n"
    "|_____\\__,_|_| |_| |_|\\___|_| |_|_|  \\___/|_|\\__,_|\n";

// Owns the editor, its history and the interrupt handler for the length of the session.
class LineEditor {
public:
    // The handler is installed before the editor exists, and the old one is saved in previous_ so
    // the destructor can put it back.
    LineEditor() {
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: Ctrl-C must interrupt the read
        ::sigaction(SIGINT, &action, &previous_);
        // If this fails, editor_ stays null and no history is created, so ok() reports false.
        editor_ = el_init("lumenfold", stdin, stdout, stderr);
        if (!editor_) return;
        history_ = history_init();
        HistEvent event;
        // At most 1000 entries are kept, and H_SETUNIQUE with 0 allows repeated entries.
        history(history_, &event, H_SETSIZE, 1000);
        history(history_, &event, H_SETUNIQUE, 0);
        el_set(editor_, EL_EDITOR, "emacs");
        el_set(editor_, EL_HIST, history, history_);
        // The '\1' marker tells libedit which prompt characters to leave out when measuring the
        // prompt's width.
        el_set(editor_, EL_PROMPT_ESC, prompt, '\1');
    }
    ~LineEditor() {
        if (editor_) el_end(editor_);
        if (history_) history_end(history_);
        ::sigaction(SIGINT, &previous_, nullptr);
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    bool ok() const { return editor_ != nullptr; }
    // The history file lies in the desktop user's home: read and written with that user's rights.
    void load(const std::filesystem::path& file) { in_history_file(file, H_LOAD); }
    void save(const std::filesystem::path& file) { in_history_file(file, H_SAVE); }
    void remember(const std::string& line) {
        HistEvent event;
        history(history_, &event, H_ENTER, line.c_str());
    }
    // The next line; nullopt at the end of input, on Ctrl-C (`interrupted`) or on an error (`failure`).
    std::optional<std::string> read(bool& interrupted, std::string& failure) {
        int count = 0;
        g_interrupted = 0;
        errno = 0;
        // Returns null at end of input and on error; a negative count marks the error case.
        const char* line = el_gets(editor_, &count);
        // Read right after the call, because the handler may have run while el_gets was blocked.
        interrupted = g_interrupted != 0;
        if (line) return std::string(line, static_cast<std::size_t>(count));
        // Only a real error fills `failure`. An interrupted read is not a failure, and plain end
        // of input sets neither.
        if (count < 0 && !interrupted && errno != EINTR) failure = std::strerror(errno);
        // EINTR also counts as Ctrl-C, even when the flag was not seen, so the loop ends quietly.
        if (count < 0 && errno == EINTR) interrupted = true;
        return std::nullopt;
    }

private:
    // The history call's own result is not checked, so the load or save never stops the shell.
    void in_history_file(const std::filesystem::path& file, int operation) {
        session::best_effort_as_owner_of_tree(file, [&] {
            HistEvent event;
            history(history_, &event, operation, file.c_str());
        });
    }

    EditLine* editor_ = nullptr;
    History* history_ = nullptr;
    struct sigaction previous_ {};
};

}  // namespace

void run_interactive_shell(const ShellEnv& env) {
    env.o() << style::kCyan << kBanner << "\n" << style::kReset << "  >>> Type 'help' for available commands.\n";
    env.o().flush();

    // Created after the banner; it lives through the whole loop and the final save.
    LineEditor editor;
    if (!editor.ok()) {
        *env.err << "Error creating readline editor: " << std::strerror(errno) << "\n";
        return;
    }
    // The directory is created before the history is loaded so that the save at the end has a
    // place to write; errors are ignored.
    const auto config_dir = lumenfold_config_dir();
    session::best_effort_as_owner_of_tree(config_dir, [&] {
        std::error_code ignored;
        std::filesystem::create_directories(config_dir, ignored);
    });
    const auto history_file = config_dir / "history.txt";
    editor.load(history_file);

    while (true) {
        bool interrupted = false;
        std::string failure;
        auto line = editor.read(interrupted, failure);
        if (!line) {
            if (!failure.empty()) *env.err << "Readline error: " << failure << "\n";
            break;
        }
        // Trimmed first, so blank lines are skipped before they reach the history or dispatch.
        const std::string command = text::trimmed(*line);
        if (command.empty()) continue;
        // Stored before the exit check, so "exit" and "quit" are saved in the history too.
        editor.remember(command);
        if (command == "exit" || command == "quit") break;
        handle_command(env, command);
        // Flushed after each command so its output appears before the next prompt.
        env.o().flush();
    }
    // Reached on every way out of the loop, including Ctrl-C and read errors.
    editor.save(history_file);
    style::say(env.o(), style::kCyan, "LumenFold console closed; daemon state was left unchanged.");
}

}  // namespace lumenfold::cli
