/*
 * Holds the one observer slot, returned by reference for reading and replacing.
 */
#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz::detail {

BizLifecycleObserver& biz_lifecycle_observer() {
    static BizLifecycleObserver observer = nullptr;
    return observer;
}

}  // namespace qzbiz::detail
