#pragma once

// A client double for the command tests: answers each operation from its fields and records
// what it was asked. Tests of every command package extend it with the operations they use.

#include <vector>

#include "client/client.hpp"
#include "lib/errors/errors.hpp"
#include "types/api/api.hpp"

namespace zelkora::commands::testdata {

// Answers the job operations from its fields and records what it was asked.
class FakeClient : public client::Client {
public:
    Result<api::PutJobResponse> put = api::PutJobResponse{};
    Result<api::GetJobDiffResponse> diff = api::GetJobDiffResponse{};
    Result<client::Page<types::Job>> jobs = client::Page<types::Job>{};
    Result<client::Page<types::Execution>> executions = client::Page<types::Execution>{};
    Result<client::Page<types::JobVersion>> versions = client::Page<types::JobVersion>{};
    Result<api::GetVersionsDiffResponse> versionsDiff = api::GetVersionsDiffResponse{};
    Result<client::Page<types::HistoryEvent>> history = client::Page<types::HistoryEvent>{};

    mutable std::vector<api::PutJobRequest> puts;
    mutable std::vector<api::GetJobDiffRequest> diffs;
    mutable std::vector<api::ListJobsRequest> jobLists;
    mutable std::vector<api::ListJobExecutionsRequest> executionLists;
    mutable std::vector<api::ListJobVersionsRequest> versionLists;
    mutable std::vector<api::GetVersionsDiffRequest> versionsDiffs;
    mutable std::vector<api::GetJobHistoryRequest> histories;

    Result<api::PutJobResponse> PutJob(const context::Context&,
                                       const api::PutJobRequest& r) const override {
        puts.push_back(r);
        return put;
    }
    Result<api::GetJobDiffResponse> GetJobDiff(const context::Context&,
                                               const api::GetJobDiffRequest& r) const override {
        diffs.push_back(r);
        return diff;
    }
    Result<client::Page<types::Job>> ListJobs(const context::Context&,
                                              const api::ListJobsRequest& r) const override {
        jobLists.push_back(r);
        return jobs;
    }
    Result<client::Page<types::Execution>> ListJobExecutions(
        const context::Context&, const api::ListJobExecutionsRequest& r) const override {
        executionLists.push_back(r);
        return executions;
    }
    Result<client::Page<types::JobVersion>> ListJobVersions(
        const context::Context&, const api::ListJobVersionsRequest& r) const override {
        versionLists.push_back(r);
        return versions;
    }
    Result<api::GetVersionsDiffResponse> GetVersionsDiff(
        const context::Context&, const api::GetVersionsDiffRequest& r) const override {
        versionsDiffs.push_back(r);
        return versionsDiff;
    }
    Result<client::Page<types::HistoryEvent>> GetJobHistory(
        const context::Context&, const api::GetJobHistoryRequest& r) const override {
        histories.push_back(r);
        return history;
    }
};

}  // namespace zelkora::commands::testdata
