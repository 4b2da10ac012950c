/*
 * Forwards the embedded trust anchor PEM text through the build_config interface.
 */
#include "build_config/build_config.h"

#include "trust_anchors_data.h"

namespace tovek::build_config {

std::string_view trust_anchors_pem() { return embedded_trust_anchors_pem(); }

}  // namespace tovek::build_config
