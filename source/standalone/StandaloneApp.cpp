// The Standalone's application: the framework's standalone window around the plug-in, with the
// product's icon on the window so that docks and task bars show it. The desktop entry names the
// window class the framework gives every window (the application's name) as its StartupWMClass.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The framework's standalone window reads the modules above; it has no includes of its own.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <StandaloneIcon.h>

#include "product/ProductIdentity.h"

namespace
{
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The settings file the Standalone has always used: ~/.config/KT9W.settings on Linux.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return ProductIdentity::name;
    }
    const juce::String getApplicationVersion() override
    {
        return ProductIdentity::version;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override
    {
    }

    void initialise (const juce::String&) override
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                 settings.getUserSettings(), false);

        // Only the desktop's window gets the icon: the window's own title bar stays as it was.
        if (auto* peer = window->getPeer())
            peer->setIcon (juce::ImageCache::getFromMemory (StandaloneIcon::audio_morvane_kt9w_png,
                                                            StandaloneIcon::audio_morvane_kt9w_pngSize));

        // A window that took the keyboard focus itself would keep Tab from ever reaching the
        // controls; this way the focus goes into the window's first control when it is activated.
        window->setWantsKeyboardFocus (false);
        window->setVisible (true);
    }

    void shutdown() override
    {
        window = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // An open dialog is asked to close first; the quit is tried again once it has.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }

        quit();
    }

private:
    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

START_JUCE_APPLICATION (StandaloneApp)
