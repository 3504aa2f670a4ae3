/*
 * Checks that XfwmCompositorGuard asks xfconf-query for the xfwm4 use_compositing property,
 * switches it off when the answer is true, and switches it back on when the guard is destroyed.
 * Each test gives xfconf-query a response through tools_, builds a guard whose command preparer
 * runs programs as the test user, and then checks the recorded command lines and log messages. An
 * inactive guard issues only the query and logs nothing.
 */
#include "daemon/inhibitor/xfwm_compositor_guard.h"

#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/session/run_as_user.h"
#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::inhibitor {
namespace {

using lumenfold::testing::FakeTools;
using lumenfold::testing::LogCapture;
using lumenfold::testing::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The set calls append " -s false" or " -s true" to this line, so the expectations can compare
// whole recorded lines.
const std::string kQuery = "xfconf-query -c xfwm4 -p /general/use_compositing";

class XfwmCompositorGuardTest : public ::testing::Test {
protected:
    XfwmCompositorGuard::CommandPreparer as_test_user() {
        // Every program the guard runs passes through session::command_as_user with context_,
        // which is why each recorded call sees DISPLAY=:7.
        return [this](const std::string& program) { return session::command_as_user(context_, program); };
    }

    FakeTools tools_{{"DISPLAY"}};
    // uid and gid are this process's own effective ids, so commands run as the current user.
    session::UserContext context_{.username = "tester", .home = "/home/tester", .uid = ::geteuid(), .gid = ::getegid(),
                                  .runtime_dir = "/run/user/1000", .session_type = "x11", .display = ":7"};
};

TEST_F(XfwmCompositorGuardTest, SwitchesCompositingOffAndBackOnWhenItWasOn) {
    tools_.add("xfconf-query", {.stdout_text = "true\n"});
    LogCapture logs;
    {
        XfwmCompositorGuard guard(as_test_user());
        EXPECT_TRUE(guard.active());
        EXPECT_THAT(tools_.call_lines(), ElementsAre(kQuery, kQuery + " -s false"));
        // Both guards end at the same closing brace; if the moved-from one also restored, a fourth
        // " -s true" line would be recorded.
        XfwmCompositorGuard moved = std::move(guard);  // only one of them restores
    }
    EXPECT_THAT(tools_.call_lines(), ElementsAre(kQuery, kQuery + " -s false", kQuery + " -s true"));
    EXPECT_THAT(logs.messages(), ElementsAre("XFWM4 compositor is enabled. Disabling it to prevent EVDI desktop lag...",
                                             "Restoring XFWM4 compositor state..."));
    // Every run happens in the desktop user's session.
    for (const auto& call : tools_.calls()) EXPECT_EQ(call.env.at("DISPLAY"), ":7");
}

struct InactiveCase {
    const char* name;
    lumenfold::testing::FakeResponse response;
};

class XfwmInactiveTest : public XfwmCompositorGuardTest, public ::testing::WithParamInterface<InactiveCase> {};

TEST_P(XfwmInactiveTest, LeavesCompositingAloneAndRestoresNothing) {
    tools_.add("xfconf-query", GetParam().response);
    LogCapture logs;
    { XfwmCompositorGuard guard(as_test_user()); EXPECT_FALSE(guard.active()); }
    EXPECT_THAT(tools_.call_lines(), ElementsAre(kQuery));
    EXPECT_THAT(logs.messages(), IsEmpty());
}

// Each case leaves the guard inactive: plain false, empty output, text that contains true among
// other words, and a nonzero exit with an error on stderr.
INSTANTIATE_TEST_SUITE_P(
    Outputs, XfwmInactiveTest,
    ::testing::Values(InactiveCase{"False", {.stdout_text = "false\n"}}, InactiveCase{"Empty", {}},
                      InactiveCase{"TrueInsideMoreText", {.stdout_text = "true or false\n"}},
                      InactiveCase{"NoXfwmChannel",
                                   {.stderr_text = "Property \"/general/use_compositing\" does not exist on channel \"xfwm4\".\n",
                                    .exit_code = 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// No xfconf-query is registered, so with PATH limited to tools_ the program cannot start; the
// guard must stay inactive without logging an error.
TEST_F(XfwmCompositorGuardTest, WithoutXfconfQueryTheGuardIsSilentAndInactive) {
    ScopedEnv only_fakes("PATH", tools_.bin_dir().string());  // no real tool can be found either
    LogCapture logs;
    { XfwmCompositorGuard guard(as_test_user()); EXPECT_FALSE(guard.active()); }
    EXPECT_THAT(logs.messages(), IsEmpty());
}

}  // namespace
}  // namespace lumenfold::inhibitor
