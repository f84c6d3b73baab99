#include "tests/editor/SurfaceTestSupport.h"
