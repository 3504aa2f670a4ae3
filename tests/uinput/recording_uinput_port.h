#pragma once
// A uinput binding for tests: records every control request as a line ("#2 UI_DEV_CREATE") and
// every accepted write as its bytes, and can be told to fail an open, a request or writes.
//
// It keeps the kernel's uinput rules (drivers/input/misc/uinput.c), so code that breaks them fails
// here as it would on a real machine:
// - set-up requests (UI_SET_*BIT, UI_ABS_SETUP, UI_DEV_SETUP) after UI_DEV_CREATE: EINVAL;
// - UI_SET_*BIT with a code above the type's maximum: EINVAL;
// - UI_ABS_SETUP: code above ABS_MAX is ERANGE; a range with maximum < minimum (other than
//   0/0) or a flat zone wider than the range is EINVAL; the request also announces the axis;
// - UI_DEV_SETUP with an empty name: EINVAL; UI_DEV_CREATE before UI_DEV_SETUP: EINVAL;
// - UI_DEV_CREATE with more than 1024 multi-touch slots: EINVAL; a failed creation or
//   UI_DEV_DESTROY forgets the whole set-up;
// - a write before UI_DEV_CREATE is read as the old set-up record and refused (EINVAL); after it,
//   a write shorter than one 24-byte event record is EINVAL, and only whole records are taken.
// Events of a type or code the device did not announce are dropped by the input core; they are
// kept in `State::unannounced` so that a test can tell the events a reader would never see.
#include <linux/input-event-codes.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/uinput/report.h"
#include "daemon/uinput/uinput_port.h"

namespace lumenfold::testing {

class RecordingUinputPort final : public uinput::UinputPort {
public:
    // What the kernel knows of the device behind one open file.
    struct Device {
        enum class Stage { new_device, setup_complete, created };
        Stage stage = Stage::new_device;
        std::map<uinput::Capability, std::set<std::uint16_t>> announced;
        std::map<std::uint16_t, uinput::AxisSetup> axes;
        std::optional<uinput::DeviceIdentity> identity;
    };

    struct State {
        std::vector<std::string> requests;                           // in call order, over all files
        std::map<int, std::vector<std::vector<std::byte>>> writes;  // file number -> accepted bytes per write
        std::map<int, Device> devices;                              // file number -> device state
        std::vector<std::string> unannounced;  // "#1 type=3 code=40": events the input core dropped
        int opened = 0;
        int closed = 0;
        std::map<int, int> failing_opens;             // n-th open (from 1) -> errno
        std::map<std::string, int> failing_requests;  // request line -> errno
        std::deque<int> failing_writes;               // errno of the next write calls; 0: the write goes through
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    std::expected<std::unique_ptr<uinput::UinputFile>, std::error_code> open() override {
        const int number = ++state->opened;
        if (auto failing = state->failing_opens.find(number); failing != state->failing_opens.end()) {
            --state->opened;
            return std::unexpected(std::error_code(failing->second, std::generic_category()));
        }
        state->requests.push_back(fmt::format("#{} open", number));
        state->devices[number] = Device{};
        return std::make_unique<File>(state, number);
    }

    // The records of every write to one file, in order.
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
    static std::error_code error(int number) { return {number, std::generic_category()}; }

    class File final : public uinput::UinputFile {
    public:
        File(std::shared_ptr<State> state, int number) : state_(std::move(state)), number_(number) {}
        ~File() override {
            ++state_->closed;
            state_->requests.push_back(fmt::format("#{} close", number_));
            state_->devices.erase(number_);
        }

        std::error_code enable(uinput::Capability capability, std::uint16_t code) override {
            static const char* const kNames[] = {"UI_SET_EVBIT", "UI_SET_KEYBIT", "UI_SET_RELBIT", "UI_SET_ABSBIT", "UI_SET_PROPBIT"};
            if (auto failed = record(fmt::format("{} {}", kNames[static_cast<int>(capability)], code))) return failed;
            if (device().stage == Device::Stage::created || code > highest_code(capability)) return error(EINVAL);
            device().announced[capability].insert(code);
            return {};
        }

        std::error_code setup_axis(const uinput::AxisSetup& a) override {
            if (auto failed = record(fmt::format("UI_ABS_SETUP {} value={} min={} max={} fuzz={} flat={} res={}", a.code, a.value,
                                                 a.minimum, a.maximum, a.fuzz, a.flat, a.resolution)))
                return failed;
            if (device().stage == Device::Stage::created) return error(EINVAL);
            if (a.code > ABS_MAX) return error(ERANGE);
            if ((a.minimum != 0 || a.maximum != 0) && a.maximum < a.minimum) return error(EINVAL);
            if (std::int64_t{a.flat} > std::int64_t{a.maximum} - a.minimum) return error(EINVAL);
            device().announced[uinput::Capability::absolute].insert(a.code);
            device().axes[a.code] = a;
            return {};
        }

        std::error_code setup_device(const uinput::DeviceIdentity& id) override {
            if (auto failed = record(fmt::format("UI_DEV_SETUP bus={:#06x} vendor={:#06x} product={:#06x} version={} name={}",
                                                 id.bus_type, id.vendor, id.product, id.version, id.name)))
                return failed;
            if (device().stage == Device::Stage::created || id.name.empty() || id.name.front() == '\0') return error(EINVAL);
            device().identity = id;
            device().stage = Device::Stage::setup_complete;
            return {};
        }

        std::error_code create_device() override {
            std::error_code failed = record("UI_DEV_CREATE");
            if (!failed && device().stage != Device::Stage::setup_complete) failed = error(EINVAL);
            if (!failed && too_many_slots()) failed = error(EINVAL);
            if (failed) {
                device() = Device{};  // the kernel frees the half-made device
                return failed;
            }
            device().stage = Device::Stage::created;
            return {};
        }

        std::error_code destroy_device() override {
            if (auto failed = record("UI_DEV_DESTROY")) return failed;
            device() = Device{};
            return {};
        }

        std::expected<std::size_t, std::error_code> write(std::span<const std::byte> bytes) override {
            if (!state_->failing_writes.empty()) {
                const int failure = state_->failing_writes.front();
                state_->failing_writes.pop_front();
                if (failure != 0) return std::unexpected(error(failure));
            }
            if (bytes.empty()) return 0;
            // Before creation a write is the old set-up record (struct uinput_user_dev), never events.
            if (device().stage != Device::Stage::created || bytes.size() < uinput::kEventRecordSize)
                return std::unexpected(error(EINVAL));
            const std::size_t whole = bytes.size() - bytes.size() % uinput::kEventRecordSize;
            const auto accepted = bytes.first(whole);
            for (const uinput::InputEvent& event : uinput::decode_records(accepted)) {
                if (!announced(event)) state_->unannounced.push_back(fmt::format("#{} type={} code={}", number_, event.type, event.code));
            }
            state_->writes[number_].emplace_back(accepted.begin(), accepted.end());
            return whole;
        }

    private:
        Device& device() { return state_->devices[number_]; }

        static std::uint16_t highest_code(uinput::Capability capability) {
            switch (capability) {
                case uinput::Capability::event_type: return EV_MAX;
                case uinput::Capability::key: return KEY_MAX;
                case uinput::Capability::relative: return REL_MAX;
                case uinput::Capability::absolute: return ABS_MAX;
                case uinput::Capability::property: return INPUT_PROP_MAX;
            }
            return 0;
        }

        bool too_many_slots() {
            Device& d = device();
            if (!d.announced[uinput::Capability::event_type].contains(EV_ABS)) return false;
            if (!d.announced[uinput::Capability::absolute].contains(ABS_MT_SLOT)) return false;
            const auto axis = d.axes.find(ABS_MT_SLOT);
            const std::int64_t slots = (axis == d.axes.end() ? 0 : std::int64_t{axis->second.maximum}) + 1;
            return slots < 0 || slots > 1024;
        }

        // Whether the input core passes the event on (EV_SYN is always announced).
        bool announced(const uinput::InputEvent& event) {
            if (event.type == EV_SYN) return true;
            Device& d = device();
            if (!d.announced[uinput::Capability::event_type].contains(event.type)) return false;
            switch (event.type) {
                case EV_KEY: return d.announced[uinput::Capability::key].contains(event.code);
                case EV_REL: return d.announced[uinput::Capability::relative].contains(event.code);
                case EV_ABS: return d.announced[uinput::Capability::absolute].contains(event.code);
                default: return false;
            }
        }

        std::error_code record(std::string request) {
            std::string line = fmt::format("#{} {}", number_, request);
            state_->requests.push_back(line);
            if (auto failing = state_->failing_requests.find(line); failing != state_->failing_requests.end())
                return error(failing->second);
            return {};
        }

        std::shared_ptr<State> state_;
        int number_;
    };
};

}  // namespace lumenfold::testing
