#include "common/log/log.h"

int main() {
    lumenfold::log::init();
    lumenfold::log::daemon().info("Starting LumenFold Host Daemon...");
    return 0;
}
