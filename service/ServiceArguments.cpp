#include "service/ServiceArguments.h"

namespace rfenzo
{
namespace
{
juce::String valueAfterFirst (const juce::StringArray& arguments, const juce::String& option)
{
    const auto index = arguments.indexOf (option);
    return (index >= 0 && index + 1 < arguments.size()) ? arguments[index + 1] : juce::String();
}
} // namespace

ServiceArguments ServiceArguments::parse (const juce::StringArray& arguments)
{
    ServiceArguments result;
    result.pipeDirectory = valueAfterFirst (arguments, "--pipe");
    result.token = valueAfterFirst (arguments, "--token");

    if (result.pipeDirectory.isEmpty() || result.token.length() < minimumTokenLength)
    {
        result.outcome = Outcome::missingPipeOrShortToken;
        return result;
    }

    // Exact comparison with the one accepted shape: repeated options, extra items and
    // any other order are refused here.
    const juce::StringArray expected { arguments[0], "--pipe", result.pipeDirectory, "--token", result.token };
    result.outcome = (arguments == expected) ? Outcome::valid : Outcome::unexpectedArgumentList;
    return result;
}
} // namespace rfenzo
