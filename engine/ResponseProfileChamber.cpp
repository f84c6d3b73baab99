// Placeholder until the generated table lands.
#include "engine/ResponseProfile.h"

namespace rfenzo
{

namespace
{
constexpr ResponseProfileDefinition kChamberProfile {};
}

const ResponseProfileDefinition& getChamberProfile() noexcept
{
    return kChamberProfile;
}

} // namespace rfenzo
