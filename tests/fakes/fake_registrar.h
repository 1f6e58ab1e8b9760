/*
 * Plays a mailbox registrar from fields a test fills in beforehand. Each request logs itself in
 * calls, copies failure into the caller's status and returns its prepared answer only when the
 * code is 0. The yes-or-no questions read their flags and leave no trace in the log.
 */
#pragma once
// The one fake mailbox registrar of the tests: its answers are fields the
// test sets, its calls are logged; `failure` (when its code is not 0) is
// what every request reports.
#include <string>
#include <vector>

#include "edo/contract/edo_registrar.h"

namespace edo::testing {

class FakeRegistrar : public IEdoRegistrar {
public:
    bool needsTaxAuthority() override { return taxAuthority; }
    bool needsTariff() override { return tariffNeeded; }
    std::vector<RegistrationTariff> tariffs(OpStatus& status) override {
        calls.push_back("tariffs");
        status = failure;
        // status was just overwritten with failure, so this tests the scripted code, not what the
        // caller passed in. A prepared list stays hidden while a failure is set.
        return status.code ? std::vector<RegistrationTariff>{} : tariffList;
    }
    void login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>&,
               OpStatus& status) override {
        calls.push_back("login:" + thumbprint);
        status = failure;
    }
    RegistrationResult registerSubscriber(const RegistrationForm& form, const std::string& thumbprint,
                                          const std::shared_ptr<ICryptoProvider>&,
                                          OpStatus& status) override {
        calls.push_back("register:" + thumbprint);
        // The form is kept before the outcome is decided, so a test can inspect what a failed
        // registration sent.
        lastForm = form;
        status = failure;
        return status.code ? RegistrationResult{} : result;
    }
    RegistrationResult registrationStatus(OpStatus& status) override {
        calls.push_back("status");
        status = failure;
        // Shares result with registerSubscriber; a test that wants a different state here changes
        // the field between the two calls.
        return status.code ? RegistrationResult{} : result;
    }
    bool canListBoxes() override { return listsBoxes; }
    std::vector<RegistrarBox> boxes(OpStatus& status) override {
        calls.push_back("boxes");
        status = failure;
        return status.code ? std::vector<RegistrarBox>{} : boxList;
    }

    bool taxAuthority = false;
    bool tariffNeeded = false;
    bool listsBoxes = true;
    std::vector<RegistrationTariff> tariffList;
    RegistrationResult result;
    std::vector<RegistrarBox> boxList;
    OpStatus failure;

    std::vector<std::string> calls;
    RegistrationForm lastForm;
};

} // namespace edo::testing
