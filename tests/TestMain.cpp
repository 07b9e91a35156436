#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
/** Gives this test process a home of its own below the sandbox folder, before anything can
    look at the user's folders. */
void enterSandboxHome()
{
    const char* base = std::getenv ("KT9W_TEST_SANDBOX");

    if (base == nullptr)
        base = KT9W_TEST_SANDBOX_DIR;

    const juce::File home = juce::File (base).getNonexistentChildFile ("home-" + juce::String (getpid()), {}, false);
    home.createDirectory();

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    setenv ("KT9W_SOURCE_DIR", KT9W_SOURCE_DIR, 0);
}
} // namespace

int main (int argc, char** argv)
{
    enterSandboxHome();
    testing::InitGoogleTest (&argc, argv);

    // Processors, editors and value trees expect the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
