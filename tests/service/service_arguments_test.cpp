/*
 * Checks how ServiceArguments::parse sorts a command line into outcomes, and that an accepted line
 * keeps its pipe and token values. The accepted shape is the program name, then "--pipe" with a
 * non-empty value, then "--token" with a value of at least 32 characters, in that order and with
 * nothing after. A short token, an empty or missing pipe value, or no arguments give
 * missingPipeOrShortToken; reordered, repeated or extra items give unexpectedArgumentList.
 */
#include "service/ServiceArguments.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
// A 32-character token is accepted and a 31-character one is refused, so these two pin the length
// boundary.
const juce::String token32 (juce::String::repeatedString ("a", 32));
const juce::String token31 (juce::String::repeatedString ("a", 31));

struct ArgumentCase
{
    const char* description;
    juce::StringArray arguments;
    ServiceArguments::Outcome expected;
};

class ServiceArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P (ServiceArgumentsTest, ClassifiesTheCommandLine)
{
    const auto& testCase = GetParam();
    SCOPED_TRACE (testCase.description);
    EXPECT_EQ (ServiceArguments::parse (testCase.arguments).outcome, testCase.expected);
}

using Outcome = ServiceArguments::Outcome;

INSTANTIATE_TEST_SUITE_P (CommandLines, ServiceArgumentsTest, ::testing::Values (
    ArgumentCase { "exact shape", { "svc", "--pipe", "/tmp/p", "--token", token32 }, Outcome::valid },
    ArgumentCase { "token of 31 characters", { "svc", "--pipe", "/tmp/p", "--token", token31 }, Outcome::missingPipeOrShortToken },
    ArgumentCase { "empty pipe value", { "svc", "--pipe", "", "--token", token32 }, Outcome::missingPipeOrShortToken },
    ArgumentCase { "pipe option last", { "svc", "--token", token32, "--pipe" }, Outcome::missingPipeOrShortToken },
    ArgumentCase { "token before pipe", { "svc", "--token", token32, "--pipe", "/tmp/p" }, Outcome::unexpectedArgumentList },
    ArgumentCase { "repeated pipe", { "svc", "--pipe", "/tmp/p", "--pipe", "/tmp/p", "--token", token32 }, Outcome::unexpectedArgumentList },
    ArgumentCase { "extra trailing item", { "svc", "--pipe", "/tmp/p", "--token", token32, "x" }, Outcome::unexpectedArgumentList },
    ArgumentCase { "no arguments", { "svc" }, Outcome::missingPipeOrShortToken }),
    [] (const ::testing::TestParamInfo<ArgumentCase>& info)
    {
        // GoogleTest names may hold only letters, digits and underscores, so each description's
        // spaces become underscores, e.g. "pipe option last" becomes pipe_option_last.
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

TEST (ServiceArguments, KeepsTheValuesOfAnAcceptedList)
{
    // A pipe value containing a space still comes back whole, so the value is taken as one item
    // rather than split.
    const auto parsed = ServiceArguments::parse ({ "svc", "--pipe", "/tmp/p q", "--token", token32 });
    EXPECT_EQ (parsed.pipeDirectory, "/tmp/p q");
    EXPECT_EQ (parsed.token, token32);
}
} // namespace
} // namespace rfenzo
