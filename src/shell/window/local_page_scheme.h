// The web view's side of the built-in pages: answers requests of the local page scheme.
#pragma once

#include <webkit2/webkit2.h>

namespace tovek::shell {

// Finishes `request` with the built-in page it names, its content security policy as a header, or
// with "not_found". UI thread.
void answer_local_page_request(WebKitURISchemeRequest* request);

}  // namespace tovek::shell
