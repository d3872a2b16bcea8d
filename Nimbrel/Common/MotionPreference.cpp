#include "Nimbrel/Common/MotionPreference.h"

namespace nimbrel {

const MotionPreference& MotionPreference::system() {
    static const FixedMotionPreference preference(false);
    return preference;
}

} // namespace nimbrel
