// Placeholder until the generated table lands.
#include "engine/ResponseProfile.h"

namespace rfenzo
{

namespace
{
constexpr ResponseProfileDefinition kStudioRoomProfile {};
}

const ResponseProfileDefinition& getStudioRoomProfile() noexcept
{
    return kStudioRoomProfile;
}

} // namespace rfenzo
