#include "Nimbrel/Common/InterfaceDisplayName.h"

namespace nimbrel {

QString interfaceDisplayName(const QString& interfaceName) {
    return interfaceName;
}

} // namespace nimbrel
