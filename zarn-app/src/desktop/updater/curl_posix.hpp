#pragma once
// One HTTPS transfer through libcurl, in this process. The program runs it
// in a short-lived child of its own (see http_posix.cpp), so that libcurl
// and the TLS libraries it loads never stay in the long-lived process.

#include "desktop/updater/http.hpp"

namespace zarn::desktop::updater {

Result<HttpResponse> curl_transfer(const HttpRequest& request, Cancellation& cancel);

}  // namespace zarn::desktop::updater
