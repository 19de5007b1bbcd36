package qtest;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.rmi.RemoteException;
import java.rmi.registry.LocateRegistry;
import java.rmi.registry.Registry;
import java.rmi.server.RMIServerSocketFactory;
import java.rmi.server.UnicastRemoteObject;

/**
 * A naming server for the bean tests: the JDK's registry on 127.0.0.1 at a
 * free port, with "GreeterHome" bound. Prints "READY <port>" once it serves
 * and ends by itself after the lifetime (seconds, first argument; 120 by
 * default) or when its standard input closes.
 */
public final class RmiFixture {
    private static final class LoopbackSockets implements RMIServerSocketFactory {
        public ServerSocket createServerSocket(int port) throws IOException {
            return new ServerSocket(port, 50, InetAddress.getLoopbackAddress());
        }
        @Override public boolean equals(Object o) { return o instanceof LoopbackSockets; }
        @Override public int hashCode() { return 1; }
    }

    private static final class Bean implements RmiGreeter {
        private int visits;
        public synchronized String greet(String name) { ++visits; return "Hello " + name + " from the registry"; }
        public synchronized int visits() { return visits; }
        public javax.ejb.EJBHome getEJBHome() { return homeStub; }
    }

    private static final class Home implements RmiGreeterHome {
        private final LoopbackSockets sockets;
        Home(LoopbackSockets sockets) { this.sockets = sockets; }
        public RmiGreeter create() throws RemoteException {
            Bean bean = new Bean();
            synchronized (BEANS) { BEANS.add(bean); }
            return (RmiGreeter) UnicastRemoteObject.exportObject(bean, 0, null, sockets);
        }
        public javax.ejb.EJBMetaData getEJBMetaData() { return new RmiMetaData(); }
    }

    // Exported objects stay reachable for the fixture's life.
    private static final java.util.List<Bean> BEANS = new java.util.ArrayList<>();
    private static Registry registry;
    private static Home home;
    private static RmiGreeterHome homeStub;

    public static void main(String[] args) throws Exception {
        final long lifetime = args.length > 0 ? Long.parseLong(args[0]) : 120;
        System.setProperty("java.rmi.server.hostname", "127.0.0.1");
        LoopbackSockets sockets = new LoopbackSockets();
        int port = 0;
        for (int attempt = 0; registry == null; ++attempt) {
            try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
                port = probe.getLocalPort();
            }
            try {
                registry = LocateRegistry.createRegistry(port, null, sockets);
            } catch (RemoteException e) {
                if (attempt >= 20) throw e;
            }
        }
        home = new Home(sockets);
        homeStub = (RmiGreeterHome) UnicastRemoteObject.exportObject(home, 0, null, sockets);
        registry.rebind("GreeterHome", homeStub);
        Thread stop = new Thread(() -> {
            try { Thread.sleep(lifetime * 1000); } catch (InterruptedException e) { }
            System.exit(0);
        });
        stop.setDaemon(true);
        stop.start();
        System.out.println("READY " + port);
        System.out.flush();
        while (System.in.read() >= 0) { }
        System.exit(0);
    }
}
