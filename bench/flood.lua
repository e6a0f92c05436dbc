-- wrk script for the flood of distinct paths: every request of a run asks
-- for a package nobody asked for before, "/f<run>-<thread>-<n>/sub", until
-- the thread has sent its share; after that it repeats its last path, so a
-- run sends at most threads * share distinct paths.
--
--   wrk ... -s bench/flood.lua URL -- RUN SHARE
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

function init(args)
  run = args[1]
  share = tonumber(args[2])
  n = 0
end

function request()
  if n < share then
    n = n + 1
  end
  return wrk.format(nil, "/f" .. run .. "-" .. id .. "-" .. n .. "/sub?go-get=1")
end

function done(summary, latency, requests)
  local distinct = 0
  for _, t in ipairs(threads) do
    distinct = distinct + t:get("n")
  end
  io.write(string.format("flood: %d requests, %d distinct paths\n", summary.requests, distinct))
end
