#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

#include "SandboxHome.h"

namespace
{
/** Gives this test process a home of its own below the sandbox folder, before anything can
    look at the user's folders. */
void enterTestSandbox()
{
    const char* base = std::getenv ("KT9W_TEST_SANDBOX");

    if (base == nullptr)
        base = KT9W_TEST_SANDBOX_DIR;

    enterSandboxHome (juce::File (base).getNonexistentChildFile ("home-" + juce::String (getpid()), {}, false));
    setenv ("KT9W_SOURCE_DIR", KT9W_SOURCE_DIR, 0);
}
} // namespace

int main (int argc, char** argv)
{
    enterTestSandbox();
    testing::InitGoogleTest (&argc, argv);

    // Processors, editors and value trees expect the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
