#pragma once
// The session and geometry types the output layer works with, under short names.
#include "common/geometry/display_geometry.h"
#include "common/geometry/gdctl_parser.h"
#include "common/session/user_context.h"

namespace lumenfold::output {

using geometry::DisplayGeometry;
using geometry::GnomeDisplayState;
using geometry::GnomeLogicalMonitor;
using session::DisplayBackend;
using session::display_backend_name;
using session::UserContext;

}  // namespace lumenfold::output
