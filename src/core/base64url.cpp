#include "core/base64url.h"
