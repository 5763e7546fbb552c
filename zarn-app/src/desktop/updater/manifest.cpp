/*
 * Turns the update server's JSON answer into the update on offer for one platform, or into nothing
 * when the release isn't newer. The body is parsed without exceptions, and every field's type is
 * checked before any version is compared, so a malformed manifest is an error even when its
 * release is old. Only then is the manifest's version compared with the application's own, using
 * the full ordering including build identifiers. The download comes from the platform's entry
 * under "platforms" when there is one, and otherwise from the top-level "url" and "signature".
 */
#include "desktop/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "desktop/updater/semver.hpp"

namespace zarn::desktop::updater {
namespace {

// Every manifest error carries ErrorKind::invalid_data and the same lead-in, followed by the
// specific reason.
Error not_manifest(const std::string& why) {
  return Error("the update server's answer isn't a release manifest: " + why, ErrorKind::invalid_data);
}

// The field's text; nothing when absent; an error when it is not text.
Result<std::optional<std::string>> text_field(const nlohmann::json& obj, const char* key) {
  // A key that is present with a non-string value, including JSON null, is an error rather than
  // being treated as absent.
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (!it->is_string()) return fail(not_manifest(std::string("\"") + key + "\" isn't text"));
  return it->get<std::string>();
}

}  // namespace

Result<std::optional<UpdateRecord>> read_manifest(std::string_view body, const std::string& current_version,
                                                  const std::string& platform) {
  // With exceptions off, bad JSON yields a discarded value instead of a throw, and that value is
  // tested next.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail(not_manifest("not JSON"));
  if (!doc.is_object()) return fail(not_manifest("not a JSON object"));

  auto version_text = text_field(doc, "version");
  if (!version_text) return fail(version_text.error());
  if (!*version_text) return fail(not_manifest("no \"version\""));
  auto version = Version::parse(**version_text);
  if (!version) return fail(not_manifest(version.error().message()));

  auto notes = text_field(doc, "notes");
  if (!notes) return fail(notes.error());
  auto pub_date = text_field(doc, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  auto top_url = text_field(doc, "url");
  if (!top_url) return fail(top_url.error());
  auto top_signature = text_field(doc, "signature");
  if (!top_signature) return fail(top_signature.error());
  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && !platforms->is_object()) return fail(not_manifest("\"platforms\" isn't an object"));

  auto current = Version::parse(current_version);
  // An unparsable own version is reported as the application's own fault, not blamed on the
  // manifest.
  if (!current) return fail("the application's own version " + current.error().message());
  // An equal or older release gives nothing. Build identifiers count here, so a manifest at
  // 0.1.5+1 is an update for 0.1.5, while 0.1.5 against 0.1.5 gives nothing.
  if (!(*version > *current)) return std::nullopt;

  UpdateRecord record;
  record.version = **version_text;
  record.current_version = current_version;
  record.notes = *notes;
  record.pub_date = *pub_date;

  // A platform entry that is present must be complete; an incomplete one is an error and never
  // falls back to the top-level fields.
  bool found = false;
  if (platforms != doc.end()) {
    auto entry = platforms->find(platform);
    if (entry != platforms->end()) {
      if (!entry->is_object()) return fail(not_manifest("the \"" + platform + "\" entry isn't an object"));
      auto url = text_field(*entry, "url");
      if (!url) return fail(url.error());
      auto signature = text_field(*entry, "signature");
      if (!signature) return fail(signature.error());
      if (!*url || !*signature)
        return fail(not_manifest("the \"" + platform + "\" entry lacks \"url\" or \"signature\""));
      record.download_url = **url;
      record.signature = **signature;
      found = true;
    }
  }
  // The top-level download is used only when it has both a URL and a signature; either one alone
  // counts as no download.
  if (!found && *top_url && *top_signature) {
    record.download_url = **top_url;
    record.signature = **top_signature;
    found = true;
  }
  if (!found) return fail("the release " + record.version + " has no download for " + platform);
  return record;
}

}  // namespace zarn::desktop::updater
