// Placeholder until the generated table lands.
#include "engine/ResponseProfile.h"

namespace rfenzo
{

namespace
{
constexpr ResponseProfileDefinition kCathedralProfile {};
}

const ResponseProfileDefinition& getCathedralProfile() noexcept
{
    return kCathedralProfile;
}

} // namespace rfenzo
