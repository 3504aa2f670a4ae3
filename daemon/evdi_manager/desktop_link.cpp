#include "daemon/evdi_manager/desktop_link.h"

namespace lumenfold::evdi_manager {

DesktopLink real_desktop_link() { return DesktopLink{}; }

}  // namespace lumenfold::evdi_manager
