#include "core/form.h"

namespace mailsystem {
namespace {

class FixedForm final : public Form {
public:
    explicit FixedForm(FormDecision decision) : decision_(decision) {}
    FormDecision Show(const FormView&) override { return decision_; }

private:
    FormDecision decision_;
};

} // namespace

std::unique_ptr<Form> MakeForm(FormMode mode) {
    return std::make_unique<FixedForm>(mode == FormMode::Cancel ? FormDecision::Cancel
                                                                : FormDecision::Send);
}

} // namespace mailsystem
