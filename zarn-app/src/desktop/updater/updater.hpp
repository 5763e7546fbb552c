#pragma once
// The updater facility behind desktop::App::updater(): checks the release
// manifest, downloads, verifies the minisign signature and installs.

#include <memory>

#include "desktop/app.hpp"
#include "desktop/updater/settings.hpp"

namespace zarn::desktop::updater {

std::unique_ptr<UpdaterFacility> make_facility(Settings settings);

}  // namespace zarn::desktop::updater
