// The property suite: typed, indexed values; unknown names answer kOfxStatErrUnknown.
#include "property_access.h"
#include "suites.h"

namespace velmora::ofxhost::suites {

const OfxPropertySuiteV1& property() {
    return propertySuiteOver<DirectPropertyAccess>();
}

} // namespace velmora::ofxhost::suites
