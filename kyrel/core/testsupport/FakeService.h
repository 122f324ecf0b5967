/*
 * Stands in for the service, scripting its answers to document and MRZ uploads. Each upload or MRZ
 * request is recorded and then answered from a first-in, first-out queue of scripted answers, with
 * a default answer once the queue is empty. Configuration requests are only counted. One mutex
 * guards the queues and records. Completions and the onUpload hook run on the calling thread after
 * the lock is released. Every other operation records a non-fatal test failure and never calls its
 * completion.
 */
#pragma once
// Tests only: a service that records the document uploads, MRZ requests and configuration
// requests a step makes, and answers them from a script (or holds them until the test answers).
// Every other operation fails the test.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kyrel/core/KyrelService.h"

namespace kyrel::testing {

class FakeService : public KyrelServiceProtocol {
  public:
    // These three fields go straight to the upload completion's three arguments.
    struct UploadAnswer {
        std::optional<bool> success;
        std::optional<KyrelErrors> errors;
        std::optional<Strings> extra;
    };
    // These three fields go straight to the MRZ completion's arguments.
    struct MrzAnswer {
        std::optional<MrzModel> model;
        std::optional<KyrelErrors> errors;
        std::optional<OptionalStrings> extra;
    };

    /// Answers queued for the next calls; without one an upload succeeds ({"documentId": "doc-1"})
    /// and an MRZ request answers {"documentId": "doc-1"}.
    void queueUpload(UploadAnswer answer) {
        std::lock_guard lock(mutex_);
        // Each call takes at most one queued answer, in the order queued. Answers are not tied to
        // particular requests.
        uploadAnswers_.push_back(std::move(answer));
    }
    void queueMrz(MrzAnswer answer) {
        std::lock_guard lock(mutex_);
        mrzAnswers_.push_back(std::move(answer));
    }
    // Returns a copy made under the lock, so a test can read it while steps run on other threads.
    std::vector<DocUploadRequestModel> uploads() const {
        std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::vector<MrzRequestModel> mrzRequests() const {
        std::lock_guard lock(mutex_);
        return mrzRequests_;
    }
    // This is the number of getAppConfig calls so far.
    int configRequests() const {
        std::lock_guard lock(mutex_);
        return configRequests_;
    }

    /// Runs while an upload is on its way, before it is answered (set before the calls start).
    std::function<void()> onUpload;

    // This returns a reference to the fake's own handler, which lives as long as the fake does.
    ErrorHandler& errorHandler() override { return errorHandler_; }
    void setSSLPinning(const std::string&) override {}
    void registerErrors() override {}
    void login(const ClientLoginRequestModel&,
               Completion<std::optional<ClientLoginResponseModel>, std::optional<NetworkError>>) override {
        // ADD_FAILURE marks the test failed but lets it continue. The completion is dropped, so
        // the caller is never answered.
        ADD_FAILURE() << "unexpected login";
    }
    void createCustomer(const CustomerRequestModel&,
                        Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>>) override {
        ADD_FAILURE() << "unexpected createCustomer";
    }
    void getCustomer(Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>>) override {
        ADD_FAILURE() << "unexpected getCustomer";
    }
    /// Configuration requests are counted and never answered.
    void getAppConfig(Completion<std::optional<AppConfigModel>, std::optional<NetworkError>>) override {
        std::lock_guard lock(mutex_);
        // The completion is dropped, so no configuration ever reaches the caller.
        ++configRequests_;
    }
    void uploadDoc(const DocUploadRequestModel& param,
                   Completion<std::optional<bool>, std::optional<KyrelErrors>, std::optional<Strings>> result)
        override {
        // The default answer is built before the lock is taken and is replaced only when a
        // scripted answer is waiting.
        UploadAnswer answer{true, std::nullopt, Strings{{"documentId", "doc-1"}}};
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before it is answered, so uploads() already includes it
            // inside onUpload or the completion.
            uploads_.push_back(param);
            if (!uploadAnswers_.empty()) {
                answer = std::move(uploadAnswers_.front());
                uploadAnswers_.pop_front();
            }
        }
        // The hook and the completion run outside the lock. The mutex is not recursive, so if
        // either one called back into the fake (uploads(), queueUpload or another upload) while
        // the lock was held, it would deadlock.
        if (onUpload) onUpload();
        // The answer is given synchronously, on the thread that called uploadDoc.
        result(answer.success, answer.errors, answer.extra);
    }
    void uploadForMRZ(const MrzRequestModel& param,
                      Completion<std::optional<MrzModel>, std::optional<KyrelErrors>, std::optional<OptionalStrings>>
                          result) override {
        // By default there is no model and no errors, only a document id.
        MrzAnswer answer{std::nullopt, std::nullopt, OptionalStrings{{"documentId", "doc-1"}}};
        {
            std::lock_guard lock(mutex_);
            // MRZ requests are recorded and answered the same way as uploads, but with no hook.
            mrzRequests_.push_back(param);
            if (!mrzAnswers_.empty()) {
                answer = std::move(mrzAnswers_.front());
                mrzAnswers_.pop_front();
            }
        }
        result(answer.model, answer.errors, answer.extra);
    }
    void updateCustomer(const CustomerDetailModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected updateCustomer";
    }
    void uploadBioLogin(const BioLoginModel&, const std::string&, const std::string&,
                        Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected uploadBioLogin";
    }
    void uploadVideo(const VideoUploadRequestModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected uploadVideo";
    }
    void sendEmailOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected sendEmailOTP";
    }
    void submitEmailOTP(const OTPRequestModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected submitEmailOTP";
    }
    void sendPhoneOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected sendPhoneOTP";
    }
    void submitPhoneOTP(const OTPRequestModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected submitPhoneOTP";
    }
    void getQuestions(Completion<std::optional<std::vector<QuestionModel>>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected getQuestions";
    }
    void submitAsnwers(const std::vector<QuestionAnswerRequestModel>&,
                       Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {
        ADD_FAILURE() << "unexpected submitAsnwers";
    }

  private:
    // The mutex is mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    ErrorHandler errorHandler_;
    std::deque<UploadAnswer> uploadAnswers_;
    std::deque<MrzAnswer> mrzAnswers_;
    std::vector<DocUploadRequestModel> uploads_;
    std::vector<MrzRequestModel> mrzRequests_;
    int configRequests_ = 0;
};

}  // namespace kyrel::testing
