// Placeholder until the generated table lands.
#include "engine/ResponseProfile.h"

namespace rfenzo
{

namespace
{
constexpr ResponseProfileDefinition kConcreteStairProfile {};
}

const ResponseProfileDefinition& getConcreteStairProfile() noexcept
{
    return kConcreteStairProfile;
}

} // namespace rfenzo
