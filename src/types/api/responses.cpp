/*
 * Completes a decoded job answer in place; an absent job stays untouched.
 */
#include "types/api/responses.hpp"

namespace zelkora::api {

void GetJobResponse::Normalize() {
    if (!Job) return;
    Job->Spec.Normalize();
    if (Job->Spec.Name.empty()) Job->Spec.Name = Job->ID;
}

}  // namespace zelkora::api
