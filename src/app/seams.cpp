// The product has no test seams.
#include "app/seams.h"

namespace zvk {

TestSeams test_seams() { return {}; }

}  // namespace zvk
