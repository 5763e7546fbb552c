#pragma once
// The release manifest: {"version", "notes"?, "pub_date"?, and the download
// as "platforms": {<platform>: {"url", "signature"}} or top-level "url" and
// "signature"}.

#include <optional>
#include <string_view>

#include "desktop/app.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop::updater {

// The update a manifest offers to an application of `current_version` on
// `platform`: nothing when its release is not newer; an error when the body
// is no manifest or a newer release has no download for `platform`.
Result<std::optional<UpdateRecord>> read_manifest(std::string_view body, const std::string& current_version,
                                                  const std::string& platform);

}  // namespace zarn::desktop::updater
