#include "Object.h"

#include "errors.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"Object";

// The lines these internal errors report are part of what users see.
constexpr int32_t ReservedLine = 22;
constexpr int32_t EmptyPointerLine = 255;

} // namespace

void IObject::Reserved() {
    TOBJ_ASSERT_AT(false, ReservedLine);
}

void ReportEmptyObjectPointer() {
    TOBJ_ASSERT_AT(false, EmptyPointerLine);
}

} // namespace TObj
