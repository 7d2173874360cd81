# Shared by the bench scripts (sourced, not run).

# Serves $work/www over HTTPS with the test certificate from $pki, on 127.0.0.1:$port,
# with a configuration and logs under $work/nginx. Sets nginx_pid (for the caller's
# cleanup) and base; returns once the port takes connections. $1: the largest number of
# connections it keeps at once (default 1024).
start_bench_nginx() {
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process on; worker_processes 2;
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log warn;
events { worker_connections ${1:-1024}; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  types { text/html html; } default_type application/octet-stream;
  sendfile on; keepalive_requests 100000; keepalive_timeout 65;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $pki/server.pem; ssl_certificate_key $pki/server.key;
    root $work/www;
  }
}
CONF
  [[ $(id -u) == 0 ]] && sed -i '1i user root;' "$work/nginx/nginx.conf"
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  base=https://127.0.0.1:$port
}
