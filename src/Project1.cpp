/*
 * Names the program, then creates the form and runs the application, turning a standard exception
 * into the exit status.
 */
#include "Application.h"
#include "ProgramIdentity.h"
#include "Unit1.h"

int main(int argc, char* argv[])
{
    Application application(argc, argv);
    applyProgramIdentity(application);
    try {
        application.initialize();
        application.createForm(Form1);
        application.run();
    } catch (const std::exception& error) {
        return Application::showStartupError(error);
    }
    return 0;
}
