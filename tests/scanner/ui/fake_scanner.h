/*
 * Keeps the state a screen shows in plain public fields, which properties expose under one shared
 * change signal. Data goes in from a test, which sets properties or calls showStep, and reaches
 * the screens when their bindings read again. Control comes back through the invokable calls,
 * which mostly just add a line to the log: startWizard or bindDevice changes no other state, so a
 * test moves the fake on itself. One object can serve many tests, with reset between them.
 */
#pragma once
// The scanner object as the screens see it, for testing them on their own:
// every property the scanner card and the wizard dialog read is writable
// from the tests, and every call the screens make is logged in "calls".
// The wizard's test codes come from the real wizard, so the screens draw
// real codes.
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "scanner/scancore/scanner_wizard.h"
#include "scanner/scanner_bridge.h"

// Writing a MEMBER property from QML or through setProperty emits changed when the value differs;
// assigning the field directly in C++ emits nothing, so bindings keep the old value until the next
// changed.
class FakeScanner : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList devices MEMBER devices NOTIFY changed)
    Q_PROPERTY(QString boundName MEMBER boundName NOTIFY changed)
    Q_PROPERTY(QString deviceProblem MEMBER deviceProblem NOTIFY changed)
    Q_PROPERTY(bool bound MEMBER bound NOTIFY changed)
    Q_PROPERTY(bool configured MEMBER configured NOTIFY changed)
    Q_PROPERTY(QVariantMap profileInfo MEMBER profileInfo NOTIFY changed)
    Q_PROPERTY(QString transport MEMBER transport NOTIFY changed)
    Q_PROPERTY(bool exclusiveCapture MEMBER exclusiveCapture NOTIFY changed)
    Q_PROPERTY(bool serialOpen MEMBER serialOpen NOTIFY changed)
    Q_PROPERTY(QString serialStatus MEMBER serialStatus NOTIFY changed)
    Q_PROPERTY(int baud MEMBER baud NOTIFY changed)
    Q_PROPERTY(QString lastRaw MEMBER lastRaw NOTIFY changed)
    Q_PROPERTY(QString lastKind MEMBER lastKind NOTIFY changed)
    Q_PROPERTY(QString lastDeviceName MEMBER lastDeviceName NOTIFY changed)
    Q_PROPERTY(bool lastFromBound MEMBER lastFromBound NOTIFY changed)
    Q_PROPERTY(int wizardStep MEMBER wizardStep NOTIFY changed)
    Q_PROPERTY(int wizardTotal MEMBER wizardTotal NOTIFY changed)
    Q_PROPERTY(QString wizardPrompt MEMBER wizardPrompt NOTIFY changed)
    Q_PROPERTY(QString wizardHint MEMBER wizardHint NOTIFY changed)
    Q_PROPERTY(QString wizardSummary MEMBER wizardSummary NOTIFY changed)
    Q_PROPERTY(QVariantList findings MEMBER findings NOTIFY changed)
    Q_PROPERTY(QVariantMap wizardCode MEMBER wizardCode NOTIFY changed)
    Q_PROPERTY(QStringList simulations MEMBER simulations NOTIFY changed)
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY changed)

public:
    FakeScanner() { reset(); }

    QVariantList devices;
    QString boundName;
    QString deviceProblem;
    bool bound = false;
    bool configured = false;
    QVariantMap profileInfo;
    QString transport;
    bool exclusiveCapture = false;
    bool serialOpen = false;
    QString serialStatus;
    int baud = 9600;
    QString lastRaw, lastKind, lastDeviceName;
    bool lastFromBound = true;
    int wizardStep = 0;
    int wizardTotal = 5;
    QString wizardPrompt, wizardHint, wizardSummary;
    QVariantList findings;
    QVariantMap wizardCode;
    QStringList simulations;
    QStringList calls;

    // Back to a scanner that nothing was done with.
    Q_INVOKABLE void reset() {
        devices = {};
        boundName.clear();
        deviceProblem.clear();
        // Cleared before showStep below, which reads bound to choose the device id it starts the
        // wizard with.
        bound = configured = exclusiveCapture = serialOpen = false;
        profileInfo = {};
        transport = QStringLiteral("USB-клавиатура");
        serialStatus.clear();
        baud = 9600;
        lastRaw.clear();
        lastKind.clear();
        lastDeviceName.clear();
        lastFromBound = true;
        wizardTotal = 5;
        // Sets the step, code, prompt and hint, and already emits changed while findings, summary
        // and calls are still the old ones; the emit at the end makes bindings read those again.
        showStep(0);
        findings = {};
        wizardSummary.clear();
        simulations = {QStringLiteral("perfect"), QStringLiteral("nogs"), QStringLiteral("slow")};
        // Emptied after showStep, so a call logged by a handler of its signal is dropped too.
        calls.clear();
        emit changed();
    }

    // The real wizard's code, prompt and hint of a step (5: finished).
    Q_INVOKABLE void showStep(int step) {
        scancore::ScannerWizard wizard;
        // The transport is Hid whatever the transport property says. A later change of bound
        // reaches the prompt and hint only through another showStep.
        wizard.start(scancore::ScannerTransport::Hid, bound ? "dev" : "");
        // A fresh wizard stands at step 0, so showStep(2) skips twice and shows the third code.
        for (int i = 0; i < step; ++i)
            wizard.skip();
        // Takes the number asked for, not the wizard's own, so step should stay within 0 to 5.
        // Findings and summary are left for the test to fill.
        wizardStep = step;
        wizardCode = brevanta::app::ScannerBridge::wizardCodeFor(wizard);
        wizardPrompt = QString::fromStdString(wizard.prompt());
        wizardHint = QString::fromStdString(wizard.hint());
        emit changed();
    }

    Q_INVOKABLE void refreshDevices() { log(QStringLiteral("refreshDevices")); }
    // The argument follows one blank: bindDevice("SIM") is logged as "bindDevice SIM".
    Q_INVOKABLE void bindDevice(const QString& id) { log(QStringLiteral("bindDevice ") + id); }
    Q_INVOKABLE void unbind() { log(QStringLiteral("unbind")); }
    Q_INVOKABLE void startWizard() { log(QStringLiteral("startWizard")); }
    Q_INVOKABLE void skipWizardStep() { log(QStringLiteral("skipWizardStep")); }
    Q_INVOKABLE void cancelWizard() { log(QStringLiteral("cancelWizard")); }
    Q_INVOKABLE void applyWizardResult() { log(QStringLiteral("applyWizardResult")); }
    Q_INVOKABLE void simulate(const QString& scenario) { log(QStringLiteral("simulate ") + scenario); }
    // Stays out of the log: a binding that calls this and reads a property here would be run again
    // by the changed that logging emits.
    Q_INVOKABLE QString simulationTitle(const QString& scenario) const {
        return QStringLiteral("Сценарий ") + scenario;
    }

    // The scanner bound another device by itself (see ScannerBridge).
    Q_INVOKABLE void rebind(const QString& name, const QString& previousId, const QString& previousName) {
        // Only the signal is sent; boundName and bound keep their values unless the test sets
        // them.
        emit deviceRebound(name, previousId, previousName);
    }

signals:
    void changed();
    void deviceRebound(const QString& deviceName, const QString& previousId, const QString& previousName);

private:
    void log(const QString& call) {
        // Added before the signal, so a handler of changed already finds the new call in the list.
        calls << call;
        emit changed();
    }
};
