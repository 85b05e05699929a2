-- wrk script: POST /api/login with the demo administrator.
-- The password comes from the environment (set by service_login.sh), never from this file.
local password = os.getenv("QVO_BENCH_PASSWORD") or ""
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"admin","password":"' .. password .. '"}'

done = function(summary, latency, requests)
  io.write(string.format("non-200 answers: %d\n", summary.errors.status))
end
