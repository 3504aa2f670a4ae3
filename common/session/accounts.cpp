// The password database: the real one (getpwnam_r/getpwuid_r) and fixed fixture tables.
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "common/session/user_context.h"
#include "common/text/text.h"

namespace lumenfold::session {
namespace {

// Runs a reentrant passwd lookup into a buffer sized from sysconf, or 16384 bytes when sysconf
// gives no positive size. On ERANGE the buffer doubles and the lookup repeats, up to 8 attempts,
// so a 16384-byte start reaches 16384 * 128 bytes on the last try. Not found, any other error, or
// running out of attempts all give nothing.
template <typename Lookup>
std::optional<Account> lookup_passwd(Lookup&& lookup) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return std::nullopt;
        // Null name or home fields become empty strings before lenient decoding; uid and gid are
        // copied as they are.
        return Account{text::decode_lenient(entry.pw_name ? entry.pw_name : ""),
                       text::decode_lenient(entry.pw_dir ? entry.pw_dir : ""), entry.pw_uid, entry.pw_gid};
    }
    return std::nullopt;
}

}  // namespace

// Each lookup lambda captures the name or uid by reference only for the synchronous lookup_passwd
// call, so nothing outlives the call.
AccountDatabase AccountDatabase::system() {
    return AccountDatabase{
        .by_name =
            [](const std::string& name) {
                return lookup_passwd([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                    return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
                });
            },
        .by_uid =
            [](std::uint32_t uid) {
                return lookup_passwd([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                    return ::getpwuid_r(static_cast<uid_t>(uid), entry, buffer, size, found);
                });
            },
    };
}

// The accounts are moved into one shared const vector, so both lookups and every copy of the
// returned database read the same table. With duplicate names or uids, the first match in vector
// order wins.
AccountDatabase AccountDatabase::fixed(std::vector<Account> accounts) {
    auto shared = std::make_shared<const std::vector<Account>>(std::move(accounts));
    return AccountDatabase{
        .by_name =
            [shared](const std::string& name) -> std::optional<Account> {
                for (const auto& account : *shared)
                    if (account.name == name) return account;
                return std::nullopt;
            },
        .by_uid =
            [shared](std::uint32_t uid) -> std::optional<Account> {
                for (const auto& account : *shared)
                    if (account.uid == uid) return account;
                return std::nullopt;
            },
    };
}

}  // namespace lumenfold::session
