/*
 * Drives metrics::ServiceMetrics directly and compares lines of the text that Render returns, with
 * no server running. Tests feed it HTTP observations, gRPC method events, knowledge reloads and,
 * through serving::CallAdmission, the fate of classification calls. Render may be called while
 * calls are still open, which is how the gauge of models in work is seen above zero. The
 * unknown-model counters take another path: ServiceMetrics is given reader functions and calls
 * them when it renders. Tests build their own ServiceMetrics, so counts start from zero and can be
 * checked exactly.
 */
#include "metrics/service_metrics.h"

#include <string>

#include <gtest/gtest.h>

#include "metrics/build_info.h"
#include "serving/call_admission.h"
#include "serving/unknown_model_tally.h"

namespace {

// True when `text` holds `line` as a whole line.
bool HasLine(const std::string& text, const std::string& line) {
  // The newline put before the text lets its first line match too. Matching both line ends keeps a
  // sample of 1 from passing for one of 10.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. The whole text is printed with it, since a missing line is often there with another value or
// label order.
#define EXPECT_LINE(text, line) EXPECT_TRUE(HasLine(text, line)) << "missing line: " << (line) << "\nin:\n" << (text)

TEST(HttpMetricsTest, CountsByHandlerAndStatusAndTimesByHandler) {
  metrics::ServiceMetrics metrics;
  metrics.ObserveHttpRequest("/metrics", 200, 0.002);
  metrics.ObserveHttpRequest("/metrics", 200, 0.03);
  metrics.ObserveHttpRequest("/metrics", 503, 0.2);
  // Seven seconds lies between the bounds 5 and 10, so the bucket checks below see 0 and then 1.
  metrics.ObserveHttpRequest("/v1/classify", 400, 7);
  const std::string text = metrics.Render();

  EXPECT_LINE(text, "# TYPE http_requests_total counter");
  EXPECT_LINE(text, "http_requests_total{code=\"200\",handler=\"/metrics\"} 2");
  EXPECT_LINE(text, "http_requests_total{code=\"503\",handler=\"/metrics\"} 1");
  EXPECT_LINE(text, "http_requests_total{code=\"400\",handler=\"/v1/classify\"} 1");
  EXPECT_LINE(text, "# TYPE http_request_duration_seconds histogram");
  EXPECT_LINE(text, "http_request_duration_seconds_count{handler=\"/metrics\"} 3");
  // The sum is 0.002 + 0.03 + 0.2; the comparison is of text, so number formatting is checked
  // along with the value.
  EXPECT_LINE(text, "http_request_duration_seconds_sum{handler=\"/metrics\"} 0.232");
  EXPECT_LINE(text, "http_request_duration_seconds_bucket{handler=\"/metrics\",le=\"0.005\"} 1");
  // Buckets are cumulative: 0.002 and 0.03 are both within 0.05, so the value is 2, not 1. The
  // +Inf bucket must equal the count, 3.
  EXPECT_LINE(text, "http_request_duration_seconds_bucket{handler=\"/metrics\",le=\"0.05\"} 2");
  EXPECT_LINE(text, "http_request_duration_seconds_bucket{handler=\"/metrics\",le=\"+Inf\"} 3");
  EXPECT_LINE(text, "http_request_duration_seconds_bucket{handler=\"/v1/classify\",le=\"5\"} 0");
  EXPECT_LINE(text, "http_request_duration_seconds_bucket{handler=\"/v1/classify\",le=\"10\"} 1");
}

// Handler names are meant to be routes; should a face pass raw paths, the
// series stop growing at the cap.
TEST(HttpMetricsTest, HandlersPastTheCapShareOneSeries) {
  metrics::ServiceMetrics metrics;
  // Every path is new, so the first kMaxHandlers get a series of their own and the last 10 fall
  // into "other".
  for (size_t i = 0; i < metrics::HttpMetrics::kMaxHandlers + 10; ++i) {
    metrics.ObserveHttpRequest("/path/" + std::to_string(i), 404, 0.001);
  }
  const std::string text = metrics.Render();
  EXPECT_LINE(text, "http_requests_total{code=\"404\",handler=\"/path/0\"} 1");
  EXPECT_LINE(text, "http_requests_total{code=\"404\",handler=\"other\"} 10");
  // Indexes start at 0, so the path numbered kMaxHandlers is the first one past the cap and must
  // not show up.
  EXPECT_EQ(text.find("handler=\"/path/" + std::to_string(metrics::HttpMetrics::kMaxHandlers) + "\""),
            std::string::npos);
}

TEST(GrpcMetricsTest, MethodNamesSplitAndEveryCodeStartsAtZero) {
  metrics::ServiceMetrics metrics;
  metrics::GrpcMethodMetrics& check =
      metrics.grpc().ForMethod("/grpc.health.v1.Health/Check", metrics::GrpcType::kUnary);
  // Asking twice for a method must give the same object, or the events of one method would be
  // spread over several sets of counters.
  EXPECT_EQ(&check, &metrics.grpc().ForMethod("/grpc.health.v1.Health/Check", metrics::GrpcType::kUnary));
  check.Started();
  check.Received();
  check.Sent();
  check.Handled(5, 0.001);   // NOT_FOUND
  // A number outside the gRPC status codes is counted as Unknown instead of being dropped or
  // adding a label value.
  check.Handled(99, 0.001);  // no such code
  metrics.grpc().ForMethod("/grpc.health.v1.Health/Watch", metrics::GrpcType::kServerStream).Started();
  const std::string text = metrics.Render();

  const std::string checkLabels = "grpc_method=\"Check\",grpc_service=\"grpc.health.v1.Health\",grpc_type=\"unary\"";
  EXPECT_LINE(text, "grpc_server_started_total{" + checkLabels + "} 1");
  EXPECT_LINE(text, "grpc_server_msg_received_total{" + checkLabels + "} 1");
  EXPECT_LINE(text, "grpc_server_msg_sent_total{" + checkLabels + "} 1");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"NotFound\"," + checkLabels + "} 1");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"Unknown\"," + checkLabels + "} 1");
  // Codes that have not occurred are rendered as 0, so a rate over them has a starting point at
  // the first failure.
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"OK\"," + checkLabels + "} 0");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"Unauthenticated\"," + checkLabels + "} 0");
  // Both Handled calls are timed, whatever their code. The count is 2 although Started was called
  // once, so the two are counted independently.
  EXPECT_LINE(text, "grpc_server_handling_seconds_count{" + checkLabels + "} 2");
  EXPECT_LINE(text,
              "grpc_server_started_total{grpc_method=\"Watch\",grpc_service=\"grpc.health.v1.Health\","
              "grpc_type=\"server_stream\"} 1");
}

// Method names come from clients: past the cap they stop adding series.
TEST(GrpcMetricsTest, MethodsPastTheCapShareTheUnknownSeries) {
  metrics::ServiceMetrics metrics;
  // Five names more than the cap, each started once, give the shared series its 5.
  for (size_t i = 0; i < metrics::GrpcMetrics::kMaxMethods + 5; ++i) {
    metrics.grpc().ForMethod("/probe.S/M" + std::to_string(i), metrics::GrpcType::kUnary).Started();
  }
  const std::string text = metrics.Render();
  EXPECT_LINE(text, "grpc_server_started_total{grpc_method=\"M0\",grpc_service=\"probe.S\",grpc_type=\"unary\"} 1");
  EXPECT_LINE(text,
              "grpc_server_started_total{grpc_method=\"unknown\",grpc_service=\"unknown\",grpc_type=\"unary\"} 5");
}

// The admission tells the call metrics what happened to each call; a
// cancellation while waiting for the budget is told apart from one during
// the work.
TEST(CallMetricsTest, AdmissionReportsModelsAndOutcomes) {
  metrics::ServiceMetrics metrics;
  serving::CallAdmission admission(1, metrics.calls());
  {
    serving::AdmittedCall small(admission, /*pooled=*/false, [] { return false; });
    // The admit step is a callable that may be empty, so it is tested before it is called. Here
    // the observer given to the admission makes it present even for a call that is not pooled.
    ASSERT_TRUE(small.control().admit);
    ASSERT_TRUE(small.control().admit(40));
    EXPECT_LINE(metrics.Render(), "model_classification_models_in_work 40");
    small.Ended(models::CallCode::kOk);
  }
  {
    serving::AdmittedCall whole(admission, /*pooled=*/true, [] { return false; });
    // Takes the whole budget, so that the next call finds no room and would have to wait.
    ASSERT_TRUE(whole.control().admit(serving::CallAdmission::kModelBudget));
    // Its cancellation check answers true from the start, so admit gives up with false instead of
    // blocking this single thread for good.
    serving::AdmittedCall waiting(admission, /*pooled=*/true, [] { return true; });
    EXPECT_FALSE(waiting.control().admit(10));
    waiting.Ended(models::CallCode::kCancelled);
    // The gauge holds the admitted call alone: the 40 of the finished call are gone and the
    // refused 10 were not added.
    EXPECT_LINE(metrics.Render(), "model_classification_models_in_work 1000000");
    // Ends as kCancelled like the waiting call, but after admission. That difference puts this one
    // under "cancelled" and the other under "budget".
    whole.Ended(models::CallCode::kCancelled);
  }
  {
    serving::AdmittedCall malformed(admission, /*pooled=*/false, [] { return false; });
    // Ended without having been admitted, as happens when a request cannot be read.
    malformed.Ended(models::CallCode::kInvalidRequest);
  }
  // Refusals can also be reported without an AdmittedCall. The kInvalidRequest here and the
  // malformed call above make 2; kInternal and kOk add to none of the reasons checked below.
  admission.CountRefusal(models::CallCode::kTooLarge);
  admission.CountRefusal(models::CallCode::kInvalidRequest);
  admission.CountRefusal(models::CallCode::kInternal);
  admission.CountRefusal(models::CallCode::kOk);
  const std::string text = metrics.Render();

  EXPECT_LINE(text, "model_classification_models_in_work 0");
  // The call of a million models was cancelled, so its models count neither here nor in the
  // histogram of models per call.
  EXPECT_LINE(text, "model_classification_models_classified_total 40");
  EXPECT_LINE(text, "model_classification_models_per_call_count 1");
  EXPECT_LINE(text, "model_classification_models_per_call_bucket{le=\"10\"} 0");
  EXPECT_LINE(text, "model_classification_models_per_call_bucket{le=\"50\"} 1");
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"budget\"} 1");
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"cancelled\"} 1");
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"malformed\"} 2");
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"too_large\"} 1");
}

// Without an observer a small call's control has no admit step: a call
// without metrics pays nothing for them.
TEST(CallMetricsTest, WithoutObserverSmallCallsAreNotAdmitted) {
  serving::CallAdmission admission(1);
  serving::AdmittedCall small(admission, /*pooled=*/false, [] { return false; });
  EXPECT_FALSE(small.control().admit);
}

TEST(ServiceMetricsTest, ProcessAndBuildAreRendered) {
  metrics::ServiceMetrics metrics;
  const std::string text = metrics.Render();
  EXPECT_LINE(text, "model_classification_build_info{commit=\"" + std::string(metrics::BuildCommit()) +
                        "\",version=\"" + std::string(metrics::BuildVersion()) + "\"} 1");
  // The values depend on the running process, so just the type lines are compared.
  for (const char* family :
       {"process_cpu_seconds_total counter", "process_resident_memory_bytes gauge", "process_open_fds gauge",
        "process_threads gauge", "process_start_time_seconds gauge", "model_classification_log_bytes_total counter"}) {
    EXPECT_LINE(text, std::string("# TYPE ") + family);
  }
}

// The unknown models are read from the tally at each scrape, and only with
// readers of it; the reloads show from the start under both results.
TEST(ServiceMetricsTest, UnknownModelsAndKnowledgeReloads) {
  serving::UnknownModelTally tally;
  // The readers capture the tally by reference, so it is declared first and outlives the metrics
  // that call them.
  metrics::ServiceMetrics metrics(
      {[&tally] { return tally.otherProvider(); }, [&tally] { return tally.withoutContext(); }});
  handlers::UnknownModels call;
  // The three notes overlap on purpose: mystery-7b has neither a known provider nor a context
  // size, gpt-4o lacks the context and zeta the provider. Each total is therefore 2, from
  // different pairs.
  call.Note("mystery-7b", "other", 0);
  call.Note("gpt-4o", "openai", 0);
  call.Note("zeta", "other", 4096);
  tally.Record(call);
  metrics.KnowledgeReloaded(true);
  metrics.KnowledgeReloaded(false);
  metrics.KnowledgeReloaded(false);
  const std::string text = metrics.Render();
  EXPECT_LINE(text, "model_classification_models_unknown_provider_total 2");
  EXPECT_LINE(text, "model_classification_models_without_context_total 2");
  EXPECT_LINE(text, "model_classification_knowledge_reloads_total{result=\"ok\"} 1");
  EXPECT_LINE(text, "model_classification_knowledge_reloads_total{result=\"failed\"} 2");

  const std::string without = metrics::ServiceMetrics().Render();
  // Without readers the family is left out altogether; a 0 would claim that something had been
  // counted.
  EXPECT_EQ(without.find("model_classification_models_unknown_provider_total"), std::string::npos);
  EXPECT_LINE(without, "model_classification_knowledge_reloads_total{result=\"failed\"} 0");
}

}  // namespace
