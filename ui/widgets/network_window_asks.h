#pragma once
// Opens the windows that the network faces ask for (NetworkView().WindowAsks) through the
// main window's hooks: the group window, the settings window at the security id and the
// connect-to-computer dialog. Main thread only.
namespace stow::ui {

// Opens what is asked already and, from then on, what each view change asks. Once per
// program; later calls do nothing.
void InstallNetworkWindowAsks();
// Takes the asks and opens their windows, oldest first.
void OpenNetworkWindowAsks();

}  // namespace stow::ui
