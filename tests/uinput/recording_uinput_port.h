#pragma once
// A uinput binding for tests: records every control request as a line ("#2 UI_DEV_CREATE") and
// every write as its bytes, and can be told to fail an open, a request or writes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/uinput/event_writer.h"
#include "daemon/uinput/uinput_port.h"

namespace lumenfold::testing {

class RecordingUinputPort final : public uinput::UinputPort {
public:
    // The outcome of one write call: bytes accepted (at most what was offered), or an errno.
    struct WriteOutcome {
        std::size_t accept_at_most = SIZE_MAX;
        int error = 0;
    };

    struct State {
        std::vector<std::string> requests;                           // in call order, over all files
        std::map<int, std::vector<std::vector<std::byte>>> writes;  // file number -> accepted bytes per write
        int opened = 0;
        int closed = 0;
        std::map<int, int> failing_opens;              // n-th open (from 1) -> errno
        std::map<std::string, int> failing_requests;   // request line -> errno
        std::deque<WriteOutcome> write_script;         // consumed by write calls; empty: accept all
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    std::expected<std::unique_ptr<uinput::UinputFile>, std::error_code> open() override {
        const int number = ++state->opened;
        if (auto failing = state->failing_opens.find(number); failing != state->failing_opens.end()) {
            --state->opened;
            return std::unexpected(std::error_code(failing->second, std::generic_category()));
        }
        state->requests.push_back(fmt::format("#{} open", number));
        return std::make_unique<File>(state, number);
    }

    // The records of every write to one file, in order (partial writes joined).
    std::vector<uinput::InputEvent> events(int file) const {
        std::vector<std::byte> joined;
        for (const auto& bytes : state->writes[file]) joined.insert(joined.end(), bytes.begin(), bytes.end());
        return uinput::decode_records(joined);
    }
    // The records of each write call to one file.
    std::vector<std::vector<uinput::InputEvent>> reports(int file) const {
        std::vector<std::vector<uinput::InputEvent>> all;
        for (const auto& bytes : state->writes[file]) all.push_back(uinput::decode_records(bytes));
        return all;
    }

private:
    class File final : public uinput::UinputFile {
    public:
        File(std::shared_ptr<State> state, int number) : state_(std::move(state)), number_(number) {}
        ~File() override {
            ++state_->closed;
            state_->requests.push_back(fmt::format("#{} close", number_));
        }

        std::error_code enable(uinput::Capability capability, std::uint16_t code) override {
            static const char* const kNames[] = {"UI_SET_EVBIT", "UI_SET_KEYBIT", "UI_SET_RELBIT", "UI_SET_ABSBIT", "UI_SET_PROPBIT"};
            return record(fmt::format("{} {}", kNames[static_cast<int>(capability)], code));
        }
        std::error_code setup_axis(const uinput::AxisSetup& a) override {
            return record(fmt::format("UI_ABS_SETUP {} value={} min={} max={} fuzz={} flat={} res={}", a.code, a.value, a.minimum,
                                      a.maximum, a.fuzz, a.flat, a.resolution));
        }
        std::error_code setup_device(const uinput::DeviceIdentity& id) override {
            return record(fmt::format("UI_DEV_SETUP bus={:#06x} vendor={:#06x} product={:#06x} version={} name={}", id.bus_type,
                                      id.vendor, id.product, id.version, id.name));
        }
        std::error_code create_device() override { return record("UI_DEV_CREATE"); }
        std::error_code destroy_device() override { return record("UI_DEV_DESTROY"); }

        std::expected<std::size_t, std::error_code> write(std::span<const std::byte> bytes) override {
            WriteOutcome outcome;
            if (!state_->write_script.empty()) {
                outcome = state_->write_script.front();
                state_->write_script.pop_front();
            }
            if (outcome.error != 0) return std::unexpected(std::error_code(outcome.error, std::generic_category()));
            const std::size_t accepted = std::min(outcome.accept_at_most, bytes.size());
            if (accepted > 0) state_->writes[number_].emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
            return accepted;
        }

    private:
        std::error_code record(std::string request) {
            std::string line = fmt::format("#{} {}", number_, request);
            state_->requests.push_back(line);
            if (auto failing = state_->failing_requests.find(line); failing != state_->failing_requests.end()) {
                return {failing->second, std::generic_category()};
            }
            return {};
        }

        std::shared_ptr<State> state_;
        int number_;
    };
};

}  // namespace lumenfold::testing
