/*
 * Checks requests beyond paging: a versions diff needs a from-version, while job put and diff
 * requests need a specification that passes its submission check.
 */
#include "types/api/requests.hpp"

namespace zelkora::api {

Err GetVersionsDiffRequest::Validate() const {
    if (FromVersion == 0) return errors::Validation("from version is required");
    return nullptr;
}

Err PutJobRequest::Validate() const {
    if (!Spec) return errors::Validation("job specification is required");
    return Spec->ValidateSubmission();
}

Err GetJobDiffRequest::Validate() const {
    // A request without a specification has no name either.
    if (!Spec || Spec->Name.empty()) {
        // Diff requests fail on a missing name, with a hint, before the submission check runs.
        return errors::Validation("invalid job spec: name is missing")
            ->WithHint("Job name must be provided in the job spec for diff operations");
    }
    return Spec->ValidateSubmission();
}

}  // namespace zelkora::api
