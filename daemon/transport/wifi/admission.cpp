/*
 * Decides whether a finished handshake may stream. A loopback peer that passes check_local_peer
 * becomes a USB client, and its reported WiFi address is approved for later WiFi connections.
 * Every other peer is treated as WiFi: admitted when the settings allow unapproved clients or the
 * approvals already list it, otherwise refused and recorded as pending. Failures to approve or
 * record are only logged and do not change the result.
 */
#include "daemon/transport/wifi/admission.h"

#include "common/config/config.h"
#include "common/log/log.h"
#include "common/net/ip_literal.h"

namespace lumenfold::transport::wifi {
namespace {

// The log line names the owning account only when the check found one.
bool trusted_local_client(const AdmissionRequest& request, const AdmissionSources& sources) {
    const LocalPeerCheck check = check_local_peer(sources.proc_root, request.peer, request.local, sources.desktop_uid,
                                                  sources.adb_server_port);
    if (check.trusted) return true;
    if (check.owner)
        log::daemon().info("Local connection from account {} (not the desktop user, root or the adb server); treating it as a WiFi client.",
                           *check.owner);
    else
        log::daemon().info("Local connection whose owner could not be found; treating it as a WiFi client.");
    return false;
}

Admission admit_usb_client(const AdmissionRequest& request, Admission admission, const AdmissionSources& sources) {
    admission.is_usb = true;
    admission.admitted = true;
    // A reported address that is not a literal IP gives an empty remembered address. Approval is
    // attempted only when make_wifi_device accepts the model and address.
    admission.remembered_address = net::canonical_ip_text(request.client_wifi_ip).value_or("");
    if (const auto device = approval::make_wifi_device(request.model, admission.remembered_address)) {
        if (auto approved = sources.approvals().approve(*device); !approved)
            log::daemon().warn("Could not approve USB device '{}' for WiFi: {}", device->model, approved.error().message);
    }
    return admission;
}

}  // namespace

Admission admit_client(const AdmissionRequest& request, const AdmissionSources& sources) {
    Admission admission;
    // The observed address is filled in for every outcome, refusals included.
    admission.peer_address = peer_address_text(request.peer.address());
    // Being on loopback is not enough: the owner check must also pass, otherwise the peer goes
    // down the WiFi path.
    if (request.loopback && trusted_local_client(request, sources)) return admit_usb_client(request, std::move(admission), sources);

    admission.remembered_address = admission.peer_address;
    // The settings file is read on every admission, so changing this switch takes effect for the
    // next connection.
    if (config::load_config_from(sources.config_file).allow_unapproved_wifi_clients) {
        admission.admitted = true;
        return admission;
    }
    // A WiFi device is identified by its observed address, not the one it reports.
    const auto device = approval::make_wifi_device(request.model, admission.peer_address);
    if (!device) {
        log::daemon().info("Refusing WiFi connection from {}: its model name or address cannot be approved.", admission.peer_address);
        return admission;
    }
    auto approvals = sources.approvals();
    if (approvals.is_approved(*device)) {
        admission.admitted = true;
        return admission;
    }
    log::daemon().info("WiFi device '{}' at {} is not approved; refusing it until 'lumenfold devices approve' lets it stream.",
                       device->model, device->address);
    if (auto recorded = approvals.record_pending(*device); !recorded)
        log::daemon().warn("Could not record pending WiFi device '{}': {}", device->model, recorded.error().message);
    return admission;
}

}  // namespace lumenfold::transport::wifi
