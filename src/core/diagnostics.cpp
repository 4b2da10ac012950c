#include "core/diagnostics.h"
